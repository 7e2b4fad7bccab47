import { act, fireEvent, render, screen } from '@testing-library/preact';
import { describe, expect, it } from 'vitest';
import { ConsoleApp } from '../src/ConsoleApp';
import { liveBundle, serveApi } from './helpers';

const settle = () =>
  act(async () => {
    for (let i = 0; i < 20; i++) await new Promise((r) => setTimeout(r, 0));
  });

const title = () => document.querySelector('.topbar .title')!.textContent;
const navCount = (label: string) =>
  screen.getByRole('button', { name: new RegExp(`^${label}`) }).querySelector('.count')?.textContent;

describe('ConsoleApp', () => {
  it('starts in client mode on the connection view with sample data', async () => {
    render(<ConsoleApp />);
    await settle();
    expect(title()).toBe('Connection');
    expect(document.querySelector('.subtitle')!.textContent).toBe('Your post-quantum tunnel status and controls.');
    const badge = document.querySelector('.topbar .badge')!;
    expect(badge.className).toContain('neutral');
    expect(badge.textContent).toBe('Sample');
    expect(badge.getAttribute('title')).toBe('Management API offline — showing sample data');
    expect(document.querySelector('.footer-banner')!.textContent).toBe(
      'Preview build. Showing sample data (management API offline). Start ostrel-controllerd for live data. ' +
        'Cryptographic claims reflect the implemented core (ML-KEM / ML-DSA / AES-256-GCM).',
    );
    expect(document.documentElement.getAttribute('data-theme')).toBe('light');
  });

  it('switches modes to their home views and highlights the shared profiles item', async () => {
    render(<ConsoleApp />);
    await settle();
    fireEvent.click(screen.getByRole('button', { name: 'Activity' }));
    expect(title()).toBe('Activity');
    fireEvent.click(screen.getByRole('button', { name: 'Client' }));
    expect(title()).toBe('Connection');

    fireEvent.click(screen.getByRole('button', { name: 'Admin' }));
    expect(title()).toBe('Dashboard');
    expect(screen.getByRole('button', { name: 'Admin' }).className).toBe('active');
    expect(navCount('Devices')).toBe('6');
    expect(navCount('Users')).toBe('5');

    const profiles = screen.getByRole('button', { name: 'Encryption Profiles' });
    fireEvent.click(profiles);
    expect(title()).toBe('Encryption');
    expect(profiles.className).toContain('active');
    expect(profiles.getAttribute('aria-current')).toBe('page');
  });

  it('renders no view and empty titles for an unknown view id', () => {
    render(<ConsoleApp initialView="nowhere" />);
    expect(title()).toBe('');
    expect(document.querySelector('.subtitle')!.textContent).toBe('');
    expect(document.querySelector('.content')!.children).toHaveLength(2);
  });

  it('flips the theme with the theme button', () => {
    render(<ConsoleApp />);
    const button = screen.getByRole('button', { name: 'Toggle theme' });
    expect(button.getAttribute('title')).toBe('Toggle theme');
    fireEvent.click(button);
    expect(document.documentElement.getAttribute('data-theme')).toBe('dark');
    fireEvent.click(button);
    expect(document.documentElement.getAttribute('data-theme')).toBe('light');
  });

  it('shows live data with navigation counts from the arrays and dashboard figures from overview', async () => {
    serveApi(liveBundle());
    render(<ConsoleApp />);
    await settle();
    const badge = document.querySelector('.topbar .badge')!;
    expect(badge.textContent).toBe('Live');
    expect(badge.getAttribute('title')).toBe('Connected to ostrel-controllerd');
    expect(document.querySelector('.footer-banner')!.textContent).toMatch(/^Live data from ostrel-controllerd\. Device enrollment/);

    fireEvent.click(screen.getByRole('button', { name: 'Admin' }));
    expect(navCount('Devices')).toBe('2');
    expect(document.querySelector('.stat .value')!.textContent).toBe('9');
    fireEvent.click(screen.getByRole('button', { name: /^Devices/ }));
    expect(screen.getByText('live-node-1')).toBeTruthy();
  });
});
