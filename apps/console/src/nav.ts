import type { IconName } from './components/icons';
import type { CountKey } from './data/types';

export type ViewId =
  | 'connection'
  | 'profiles'
  | 'activity'
  | 'dashboard'
  | 'users'
  | 'devices'
  | 'policies'
  | 'gateways'
  | 'sessions'
  | 'audit';

export interface NavItem {
  id: ViewId;
  label: string;
  icon: IconName;
  countKey?: CountKey;
}

export interface NavGroup {
  group: string;
  items: NavItem[];
}

export const CLIENT_NAV: NavGroup[] = [
  {
    group: 'VPN',
    items: [
      { id: 'connection', label: 'Connection', icon: 'shield' },
      { id: 'profiles', label: 'Encryption', icon: 'lock' },
      { id: 'activity', label: 'Activity', icon: 'pulse' },
    ],
  },
];

export const ADMIN_NAV: NavGroup[] = [
  { group: 'Overview', items: [{ id: 'dashboard', label: 'Dashboard', icon: 'tiles' }] },
  {
    group: 'Identity & Access',
    items: [
      { id: 'users', label: 'Users', icon: 'users', countKey: 'users' },
      { id: 'devices', label: 'Devices', icon: 'monitor', countKey: 'devices' },
      { id: 'policies', label: 'Access Policies', icon: 'sliders', countKey: 'policies' },
    ],
  },
  {
    group: 'Network',
    items: [
      { id: 'gateways', label: 'Gateways', icon: 'server', countKey: 'gateways' },
      { id: 'profiles', label: 'Encryption Profiles', icon: 'lock' },
    ],
  },
  {
    group: 'Monitoring',
    items: [
      { id: 'sessions', label: 'Sessions', icon: 'pulse', countKey: 'sessions' },
      { id: 'audit', label: 'Audit Log', icon: 'list' },
    ],
  },
];

export const VIEW_TITLES: Record<ViewId, { title: string; subtitle: string }> = {
  connection: { title: 'Connection', subtitle: 'Your post-quantum tunnel status and controls.' },
  profiles: { title: 'Encryption', subtitle: 'The three Ostrel post-quantum security profiles.' },
  activity: { title: 'Activity', subtitle: 'Recent events on this device.' },
  dashboard: { title: 'Dashboard', subtitle: 'Fleet health across your self-hosted Ostrel deployment.' },
  users: { title: 'Users', subtitle: 'People who can enroll devices and connect.' },
  devices: { title: 'Devices', subtitle: 'Enrolled device identities (ML-DSA keys) and posture.' },
  policies: { title: 'Access Policies', subtitle: 'Zero-Trust least-privilege rules, evaluated per connection.' },
  gateways: { title: 'Gateways', subtitle: 'Self-hosted VPN gateways and site-to-site links.' },
  sessions: { title: 'Sessions', subtitle: 'Live tunnels across all gateways.' },
  audit: { title: 'Audit Log', subtitle: 'Authentication, enrollment and policy events.' },
};
