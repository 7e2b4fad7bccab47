import { render, screen, within } from '@testing-library/preact';
import type { ComponentType } from 'preact';
import { describe, expect, it } from 'vitest';
import { initials } from '../src/components/ui';
import { DataContext } from '../src/data/context';
import { SAMPLE_BUNDLE } from '../src/data/sample';
import type { DataBundle } from '../src/data/types';
import { DashboardView } from '../src/views/admin/DashboardView';
import { AuditView, GatewaysView, ProfilesView } from '../src/views/admin/ListViews';
import { DevicesView, PoliciesView, SessionsView, UsersView } from '../src/views/admin/TableViews';

function show(View: ComponentType, change: Partial<DataBundle> = {}) {
  return render(
    <DataContext.Provider value={{ ...SAMPLE_BUNDLE, ...change }}>
      <View />
    </DataContext.Provider>,
  );
}

const cells = (row: Element) => [...row.querySelectorAll('td')];
const bodyRows = () => [...document.querySelectorAll('tbody tr')];

describe('initials', () => {
  it.each([
    ['Elena Marsh', 'EM'],
    ['Ana Lucia Ferreira', 'ALF'],
    ['Cher', 'C'],
  ])('%s → %s', (name, expected) => expect(initials(name)).toBe(expected));
});

describe('sample data', () => {
  it('holds the documented collections and derived counters', () => {
    expect(SAMPLE_BUNDLE.users).toHaveLength(5);
    expect(SAMPLE_BUNDLE.devices).toHaveLength(6);
    expect(SAMPLE_BUNDLE.overview).toEqual({
      activeDevices: 4,
      enrolledDevices: 6,
      users: 5,
      liveSessions: 3,
      gateways: 3,
      policyDenies24h: 12,
    });
    const domain = (email: string) => email.split('@')[1];
    const [a, b, c, d, contractor] = SAMPLE_BUNDLE.users.map((u) => domain(u.email));
    expect(new Set([a, b, c, d]).size).toBe(1);
    expect(contractor).not.toBe(a);
    expect(SAMPLE_BUNDLE.users[4]!.role).toBe('Contractor');
  });
});

describe('DevicesView', () => {
  it('colours status dots and posture badges', () => {
    show(DevicesView);
    const rows = bodyRows();
    expect(rows).toHaveLength(6);
    const dotTones = rows.map((r) => cells(r)[6]!.querySelector('.dot')!.className);
    expect(dotTones).toEqual(['dot green', 'dot green', 'dot green', 'dot amber', 'dot amber', 'dot red']);
    const posture = rows.map((r) => cells(r)[5]!.querySelector('.badge')!.className);
    expect(posture.slice(3)).toEqual(['badge green', 'badge amber', 'badge red']);
    expect(cells(rows[4]!)[5]!.textContent).toBe('Update required');
    expect(cells(rows[0]!)[4]!.querySelector('.badge')!.className).toBe('badge ultra');
  });
});

describe('UsersView', () => {
  it('shows avatar initials, group badges and the MFA badge', () => {
    show(UsersView, {
      users: [
        { name: 'Ana Lucia Ferreira', email: 'a@x.example', role: 'Owner', groups: ['admins', 'ops'], devices: 2, mfa: true },
        { name: 'Cher', email: 'c@x.example', role: 'Analyst', groups: [], devices: 0, mfa: false },
      ],
    });
    const [first, second] = bodyRows();
    expect(first!.querySelector('.avatar')!.textContent).toBe('ALF');
    expect([...cells(first!)[2]!.querySelectorAll('.badge.neutral')].map((b) => b.textContent)).toEqual(['admins', 'ops']);
    expect(cells(first!)[4]!.querySelector('.badge')!.outerHTML).toContain('badge green');
    expect(cells(first!)[4]!.textContent).toBe('On');
    expect(second!.querySelector('.avatar')!.textContent).toBe('C');
    expect(cells(second!)[4]!.querySelector('.badge.amber')!.textContent).toBe('Off');
  });

  it('renders only the header row for an empty list', () => {
    show(UsersView, { users: [] });
    expect([...document.querySelectorAll('th')].map((th) => th.textContent)).toEqual(['User', 'Role', 'Groups', 'Devices', 'MFA']);
    expect(bodyRows()).toHaveLength(0);
  });
});

describe('PoliciesView', () => {
  it('shows Allow only for an explicit Allow and Deny for anything else', () => {
    show(PoliciesView, {
      policies: [
        { ...SAMPLE_BUNDLE.policies[0]!, effect: 'Allow' },
        { ...SAMPLE_BUNDLE.policies[1]!, effect: 'Review' },
      ],
    });
    const effects = bodyRows().map((r) => cells(r)[5]!.querySelector('.badge')!);
    expect(effects.map((b) => [b.className, b.textContent])).toEqual([
      ['badge green', 'Allow'],
      ['badge red', 'Deny'],
    ]);
  });
});

describe('SessionsView', () => {
  it('lists every session with its profile badge', () => {
    show(SessionsView);
    expect(bodyRows().map((r) => cells(r).map((c) => c.textContent))).toEqual(
      SAMPLE_BUNDLE.sessions.map((s) => [s.device, s.user, s.gateway, s.profile, s.mode, s.duration, String(s.rekeys)]),
    );
  });
});

describe('DashboardView', () => {
  it('shows the overview counters, not the array lengths', () => {
    show(DashboardView, {
      overview: { activeDevices: 9, enrolledDevices: 14, users: 5, liveSessions: 4, gateways: 7, policyDenies24h: 0 },
    });
    const stats = [...document.querySelectorAll('.stat')].map((s) => [
      s.querySelector('.label')!.textContent,
      s.querySelector('.value')!.textContent,
      s.querySelector('.sub')!.textContent,
    ]);
    expect(stats).toEqual([
      ['Active devices', '9', 'of 14 enrolled'],
      ['Live sessions', '4', '7 gateways'],
      ['Gateways', '7', 'fleet health'],
      ['Policy denies (24h)', '0', 'default-deny working'],
    ]);
  });

  it('shows gateway health, the five newest events and the site links', () => {
    show(DashboardView, { sites: [{ ...SAMPLE_BUNDLE.sites[0]!, status: 'Down' }] });
    const health = screen.getByText('Gateway health').closest('.card')!;
    expect([...health.querySelectorAll('.dot')].map((d) => d.className)).toEqual(['dot green', 'dot green', 'dot amber']);
    expect(within(health as HTMLElement).getByText('US-East / HQ · 10.77.0.0/24')).toBeTruthy();
    expect(within(health as HTMLElement).getByText('24 peers')).toBeTruthy();

    const recent = screen.getByText('Recent activity').closest('.card')!;
    expect([...recent.querySelectorAll('.r-title')].map((t) => t.textContent)).toEqual(
      SAMPLE_BUNDLE.audit.slice(0, 5).map((e) => e.event),
    );

    const link = document.querySelector('.section-title + .card .row')!;
    expect(link.querySelector('.r-title')!.textContent).toBe('hq-gateway-01 ⟷ cloud-gateway-aws');
    expect(link.querySelector('.r-sub')!.textContent).toBe('remote 10.78.0.0/24');
    expect(link.querySelector('.badge.green')!.textContent).toBe('Down');
  });
});

describe('AuditView, GatewaysView and ProfilesView', () => {
  it('lists all audit events with their kind dots', () => {
    show(AuditView);
    const rows = [...document.querySelectorAll('.row')];
    expect(rows).toHaveLength(6);
    expect(rows.map((r) => r.querySelector('.dot')!.className)).toEqual([
      'dot green', 'dot green', 'dot amber', 'dot amber', 'dot green', 'dot green',
    ]);
  });

  it('shows one card per gateway with its figures', () => {
    show(GatewaysView);
    const cards = [...document.querySelectorAll('.card')];
    expect(cards).toHaveLength(3);
    const kv = [...cards[2]!.querySelectorAll('.kv')].map((l) => l.textContent);
    expect(kv).toEqual(['Subnet10.79.0.0/24', 'Peers3', 'Min. profileULTRA', 'Load71%']);
    expect(cards[2]!.querySelector('.dot')!.className).toBe('dot amber');
  });

  it('shows each profile with its suite, use and NIST category', () => {
    show(ProfilesView);
    const rows = [...document.querySelectorAll('.profile-row')];
    expect(rows.map((r) => r.querySelector('.profile-algs')!.textContent)).toEqual([
      'ML-KEM-512 · ML-DSA-44 · AES-256-GCM · HKDF-SHA-512',
      'ML-KEM-768 · ML-DSA-65 · AES-256-GCM · HKDF-SHA-512',
      'ML-KEM-1024 · ML-DSA-87 · AES-256-GCM · HKDF-SHA-512',
    ]);
    expect(rows.map((r) => r.querySelector('.cat-value')!.textContent)).toEqual(['1', '3', '5']);
    expect(document.querySelector('.banner:not(.info)')!.textContent).toContain('minimum profile is enforced server-side');
  });
});
