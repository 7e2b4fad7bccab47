// What the stand-in management service answers: a deployment that differs visibly from the
// console's built-in sample data.

const device = (name, user, status, profile) => ({
  name, user, os: 'Debian 13', vpnIp: '10.90.0.' + name.length, profile, posture: 'Healthy', status, lastSeen: 'now',
});

export const LIVE_BUNDLE = {
  profiles: [
    { id: 'BASE', title: 'Live Base', kem: 'ML-KEM-512', sig: 'ML-DSA-44', aead: 'AES-256-GCM', kdf: 'HKDF-SHA-512', category: 1, useCase: 'Branch offices.' },
    { id: 'STRONG', title: 'Live Strong', kem: 'ML-KEM-768', sig: 'ML-DSA-65', aead: 'AES-256-GCM', kdf: 'HKDF-SHA-512', category: 3, useCase: 'Head office.' },
    { id: 'ULTRA', title: 'Live Ultra', kem: 'ML-KEM-1024', sig: 'ML-DSA-87', aead: 'AES-256-GCM', kdf: 'HKDF-SHA-512', category: 5, useCase: 'Vault.' },
  ],
  users: [
    { name: 'Ada Stone', email: 'ada@live.example', role: 'Owner', groups: ['admins'], devices: 2, mfa: true },
  ],
  devices: [
    device('live-ws-1', 'Ada Stone', 'Online', 'ULTRA'),
    device('live-ws-2', 'Ada Stone', 'Idle', 'STRONG'),
    device('live-build-3', 'Ada Stone', 'Offline', 'BASE'),
  ],
  gateways: [
    { name: 'live-gw-1', region: 'Lab', subnet: '10.90.0.0/24', peers: 2, profile: 'STRONG', health: 'Healthy', load: 5 },
  ],
  sites: [],
  policies: [
    { name: 'Lab → all', subjects: 'group: admins', resource: 'any', posture: 'Healthy', expiry: '1h', effect: 'Allow' },
  ],
  sessions: [
    { device: 'live-ws-1', user: 'Ada Stone', gateway: 'live-gw-1', profile: 'ULTRA', mode: 'Hybrid', duration: '5m', rekeys: 0 },
  ],
  audit: [
    { time: '10:00:00', actor: 'system', event: 'Live event', detail: 'from the stand-in service', kind: 'ok' },
  ],
  // Deliberately not the array lengths: the dashboard shows these, the navigation the arrays.
  overview: { activeDevices: 9, enrolledDevices: 14, users: 1, liveSessions: 4, gateways: 7, policyDenies24h: 2 },
};
