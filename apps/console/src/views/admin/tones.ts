import type { Tone } from '../../components/ui';

// How record values are coloured across the administration views.

export const deviceStatusTone = (status: string): Tone =>
  status === 'Online' ? 'green' : status === 'Blocked' ? 'red' : 'amber';

export const postureTone = (posture: string): Tone =>
  posture === 'Healthy' ? 'green' : posture === 'Revoked' ? 'red' : 'amber';

export const healthTone = (health: string): Tone => (health === 'Healthy' ? 'green' : 'amber');

export const auditTone = (kind: string): Tone => (kind === 'ok' ? 'green' : 'amber');

/** Anything but an explicit "Allow" is shown as a deny. */
export const effectBadge = (effect: string): { tone: Tone; text: string } =>
  effect === 'Allow' ? { tone: 'green', text: 'Allow' } : { tone: 'red', text: 'Deny' };

export const mfaBadge = (mfa: boolean): { tone: Tone; text: string } =>
  mfa ? { tone: 'green', text: 'On' } : { tone: 'amber', text: 'Off' };
