// Records of the management service (ostrel-controllerd), named as in its JSON.

export type ProfileId = 'BASE' | 'STRONG' | 'ULTRA';

export interface ProfileInfo {
  id: ProfileId;
  title: string;
  kem: string;
  sig: string;
  aead: string;
  kdf: string;
  category: number;
  use: string;
}

export interface UserRecord {
  name: string;
  email: string;
  role: string;
  groups: string[];
  devices: number;
  mfa: boolean;
}

export interface DeviceRecord {
  name: string;
  user: string;
  os: string;
  vpnIp: string;
  profile: ProfileId;
  posture: string;
  status: string;
  lastSeen: string;
}

export interface GatewayRecord {
  name: string;
  region: string;
  subnet: string;
  peers: number;
  profile: ProfileId;
  health: string;
  load: number;
}

export interface SiteLink {
  a: string;
  b: string;
  remote: string;
  status: string;
  profile: ProfileId;
}

export interface PolicyRecord {
  name: string;
  subjects: string;
  resource: string;
  posture: string;
  expiry: string;
  effect: string;
}

export interface SessionRecord {
  device: string;
  user: string;
  gateway: string;
  profile: ProfileId;
  mode: string;
  duration: string;
  rekeys: number;
}

export interface AuditEvent {
  time: string;
  actor: string;
  event: string;
  detail: string;
  kind: string;
}

export interface OverviewCounters {
  activeDevices: number;
  enrolledDevices: number;
  users: number;
  liveSessions: number;
  gateways: number;
  policyDenies24h: number;
}

export interface DataBundle {
  profiles: ProfileInfo[];
  users: UserRecord[];
  devices: DeviceRecord[];
  gateways: GatewayRecord[];
  sites: SiteLink[];
  policies: PolicyRecord[];
  sessions: SessionRecord[];
  audit: AuditEvent[];
  overview: OverviewCounters;
}

/** The members of a bundle that hold arrays, i.e. those a navigation item can count. */
export type CountKey = Exclude<keyof DataBundle, 'overview'>;
