import type {
  AuditEvent,
  DataBundle,
  DeviceRecord,
  GatewayRecord,
  PolicyRecord,
  ProfileInfo,
  SessionRecord,
  SiteLink,
  UserRecord,
} from './types';

// Built-in data shown whenever the management service does not answer. The people and
// their organisations are fictional.

interface Person {
  name: string;
  email: string;
  handle: string;
}

const PEOPLE: readonly Person[] = [
  { name: 'Elena Marsh', email: 'elena.marsh@harborline.example', handle: 'elena' },
  { name: 'David Okoye', email: 'david.okoye@harborline.example', handle: 'david' },
  { name: 'Priya Raman', email: 'priya.raman@harborline.example', handle: 'priya' },
  { name: 'Lukas Brandt', email: 'lukas.brandt@harborline.example', handle: 'lukas' },
  // The contractor works for another company, hence the other mail domain.
  { name: 'Sofia Quintero', email: 'sofia.quintero@fieldcraft.example', handle: 'sofia' },
];

const person = (n: number): Person => PEOPLE[n - 1]!;

const profiles: ProfileInfo[] = [
  {
    id: 'BASE',
    title: 'Standard PQC Protection',
    kem: 'ML-KEM-512',
    sig: 'ML-DSA-44',
    aead: 'AES-256-GCM',
    kdf: 'HKDF-SHA-512',
    category: 1,
    use: 'Everyday remote access and general business traffic.',
  },
  {
    id: 'STRONG',
    title: 'Enhanced PQC Protection',
    kem: 'ML-KEM-768',
    sig: 'ML-DSA-65',
    aead: 'AES-256-GCM',
    kdf: 'HKDF-SHA-512',
    category: 3,
    use: 'Corporate, financial, IP and government-contractor networks.',
  },
  {
    id: 'ULTRA',
    title: 'Maximum PQC Profile',
    kem: 'ML-KEM-1024',
    sig: 'ML-DSA-87',
    aead: 'AES-256-GCM',
    kdf: 'HKDF-SHA-512',
    category: 5,
    use: 'Defense-related and long-term confidential systems.',
  },
];

const user = (n: number, role: string, groups: string[], devices: number, mfa: boolean): UserRecord => ({
  name: person(n).name,
  email: person(n).email,
  role,
  groups,
  devices,
  mfa,
});

const users: UserRecord[] = [
  user(1, 'Owner', ['admins', 'engineering'], 3, true),
  user(2, 'Admin', ['admins'], 2, true),
  user(3, 'Engineer', ['engineering'], 2, true),
  user(4, 'Analyst', ['finance'], 1, false),
  user(5, 'Contractor', ['contractors'], 1, true),
];

const device = (
  owner: number,
  word: string,
  rest: Omit<DeviceRecord, 'name' | 'user'>,
): DeviceRecord => ({ name: person(owner).handle + word, user: person(owner).name, ...rest });

const devices: DeviceRecord[] = [
  device(1, '-macbook-pro', { os: 'macOS 27.2', vpnIp: '10.77.0.2', profile: 'ULTRA', posture: 'Healthy', status: 'Online', lastSeen: 'now' }),
  device(1, '-iphone', { os: 'iOS 26.1', vpnIp: '10.77.0.7', profile: 'STRONG', posture: 'Healthy', status: 'Online', lastSeen: '2m ago' }),
  device(2, '-thinkpad', { os: 'Ubuntu 26.04', vpnIp: '10.77.0.4', profile: 'STRONG', posture: 'Healthy', status: 'Online', lastSeen: 'now' }),
  device(3, '-devbox', { os: 'Fedora 42', vpnIp: '10.77.0.9', profile: 'STRONG', posture: 'Healthy', status: 'Idle', lastSeen: '18m ago' }),
  device(4, '-surface', { os: 'Windows 11', vpnIp: '—', profile: 'BASE', posture: 'Update required', status: 'Offline', lastSeen: '3h ago' }),
  device(5, '-laptop', { os: 'macOS 26.4', vpnIp: '—', profile: 'STRONG', posture: 'Revoked', status: 'Blocked', lastSeen: '1d ago' }),
];

const deviceName = (n: number): string => devices[n - 1]!.name;

const gateways: GatewayRecord[] = [
  { name: 'hq-gateway-01', region: 'US-East / HQ', subnet: '10.77.0.0/24', peers: 24, profile: 'STRONG', health: 'Healthy', load: 38 },
  { name: 'cloud-gateway-aws', region: 'AWS us-west-2', subnet: '10.78.0.0/24', peers: 11, profile: 'STRONG', health: 'Healthy', load: 22 },
  { name: 'edge-gateway-tactical', region: 'Edge / Field', subnet: '10.79.0.0/24', peers: 3, profile: 'ULTRA', health: 'Degraded', load: 71 },
];

const sites: SiteLink[] = [
  { a: 'hq-gateway-01', b: 'cloud-gateway-aws', remote: '10.78.0.0/24', status: 'Up', profile: 'STRONG' },
  { a: 'hq-gateway-01', b: 'edge-gateway-tactical', remote: '10.79.0.0/24', status: 'Up', profile: 'ULTRA' },
];

const policies: PolicyRecord[] = [
  { name: 'Engineering → Git & CI', subjects: 'group: engineering', resource: '10.77.20.0/24 : 22,443', posture: 'Healthy', expiry: '8h', effect: 'Allow' },
  { name: 'Finance → ERP', subjects: 'group: finance', resource: 'erp.harborline.internal : 443', posture: 'Healthy + managed', expiry: '4h', effect: 'Allow' },
  { name: 'Admins → Infrastructure', subjects: 'group: admins', resource: '10.77.0.0/16 : any', posture: 'Healthy', expiry: '1h', effect: 'Allow' },
  { name: 'Contractors → Scoped app', subjects: 'group: contractors', resource: 'portal.harborline.internal : 443', posture: 'Healthy', expiry: '2h', effect: 'Allow' },
  { name: 'Default', subjects: 'everyone', resource: 'any', posture: '—', expiry: '—', effect: 'Deny' },
];

const sessions: SessionRecord[] = [
  { device: deviceName(1), user: person(1).name, gateway: 'hq-gateway-01', profile: 'ULTRA', mode: 'Hybrid', duration: '2h 14m', rekeys: 8 },
  { device: deviceName(3), user: person(2).name, gateway: 'hq-gateway-01', profile: 'STRONG', mode: 'Hybrid', duration: '47m', rekeys: 2 },
  { device: deviceName(4), user: person(3).name, gateway: 'cloud-gateway-aws', profile: 'STRONG', mode: 'PQ-only', duration: '1h 09m', rekeys: 4 },
];

const audit: AuditEvent[] = [
  { time: '09:42:11', actor: person(2).email, event: 'Device enrolled', detail: `${deviceName(3)} via OIDC (Entra ID)`, kind: 'ok' },
  { time: '09:40:03', actor: 'system', event: 'Tunnel established', detail: `${deviceName(1)} · ULTRA · Hybrid`, kind: 'ok' },
  { time: '09:31:55', actor: 'admin', event: 'Device revoked', detail: `${deviceName(6)} — contract ended`, kind: 'warn' },
  { time: '09:12:40', actor: 'system', event: 'Policy denied', detail: `${deviceName(4)} → 10.77.0.5:3389 (no rule)`, kind: 'warn' },
  { time: '08:58:22', actor: 'system', event: 'Rekey', detail: 'hq-gateway-01 · generation 8', kind: 'ok' },
  { time: '08:30:10', actor: person(1).email, event: 'Policy updated', detail: 'Finance → ERP expiry 4h', kind: 'ok' },
];

export const SAMPLE_BUNDLE: DataBundle = {
  profiles,
  users,
  devices,
  gateways,
  sites,
  policies,
  sessions,
  audit,
  overview: {
    activeDevices: devices.filter((d) => d.status === 'Online' || d.status === 'Idle').length,
    enrolledDevices: devices.length,
    users: users.length,
    liveSessions: sessions.length,
    gateways: gateways.length,
    policyDenies24h: 12,
  },
};

/** Initials shown in the top bar's avatar: the owner of this sample deployment. */
export const OPERATOR_INITIALS = 'EM';
