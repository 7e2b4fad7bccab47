import type { ComponentChildren } from 'preact';
import { Card, ProfileBadge, StatusDot, initials } from '../../components/ui';
import { useData } from '../../data/context';
import { deviceStatusTone, effectBadge, mfaBadge, postureTone } from './tones';

function Table({ head, children }: { head: string[]; children: ComponentChildren }) {
  return (
    <Card class="table-card">
      <div class="table-scroll">
        <table class="table">
          <thead>
            <tr>
              {head.map((h) => (
                <th key={h} scope="col">
                  {h}
                </th>
              ))}
            </tr>
          </thead>
          <tbody>{children}</tbody>
        </table>
      </div>
    </Card>
  );
}

export function UsersView() {
  const { users } = useData();
  return (
    <Table head={['User', 'Role', 'Groups', 'Devices', 'MFA']}>
      {users.map((u) => {
        const mfa = mfaBadge(u.mfa);
        return (
          <tr key={u.email}>
            <td>
              <div class="user-cell">
                <span class="avatar user-avatar" aria-hidden="true">
                  {initials(u.name)}
                </span>
                <div>
                  <div class="strong">{u.name}</div>
                  <div class="muted small">{u.email}</div>
                </div>
              </div>
            </td>
            <td>{u.role}</td>
            <td>
              <div class="groups">
                {u.groups.map((g) => (
                  <span class="badge neutral" key={g}>
                    {g}
                  </span>
                ))}
              </div>
            </td>
            <td>{u.devices}</td>
            <td>
              <span class={`badge ${mfa.tone}`}>{mfa.text}</span>
            </td>
          </tr>
        );
      })}
    </Table>
  );
}

export function DevicesView() {
  const { devices } = useData();
  return (
    <Table head={['Device', 'User', 'OS', 'VPN IP', 'Profile', 'Posture', 'Status']}>
      {devices.map((d) => (
        <tr key={d.name}>
          <td class="strong">{d.name}</td>
          <td class="muted">{d.user}</td>
          <td class="muted">{d.os}</td>
          <td class="mono">{d.vpnIp}</td>
          <td>
            <ProfileBadge id={d.profile} />
          </td>
          <td>
            <span class={`badge ${postureTone(d.posture)}`}>{d.posture}</span>
          </td>
          <td>
            <span class="status-cell">
              <StatusDot tone={deviceStatusTone(d.status)} />
              {d.status}
            </span>
          </td>
        </tr>
      ))}
    </Table>
  );
}

export function PoliciesView() {
  const { policies } = useData();
  return (
    <Table head={['Policy', 'Subjects', 'Resource', 'Device posture', 'Session', 'Effect']}>
      {policies.map((p) => {
        const effect = effectBadge(p.effect);
        return (
          <tr key={p.name}>
            <td class="strong">{p.name}</td>
            <td class="muted">{p.subjects}</td>
            <td class="mono">{p.resource}</td>
            <td class="muted">{p.posture}</td>
            <td class="muted">{p.expiry}</td>
            <td>
              <span class={`badge ${effect.tone}`}>{effect.text}</span>
            </td>
          </tr>
        );
      })}
    </Table>
  );
}

export function SessionsView() {
  const { sessions } = useData();
  return (
    <Table head={['Device', 'User', 'Gateway', 'Profile', 'Key exchange', 'Duration', 'Rekeys']}>
      {sessions.map((s, i) => (
        <tr key={i}>
          <td class="strong">{s.device}</td>
          <td class="muted">{s.user}</td>
          <td class="muted">{s.gateway}</td>
          <td>
            <ProfileBadge id={s.profile} />
          </td>
          <td class="muted">{s.mode}</td>
          <td class="mono">{s.duration}</td>
          <td>{s.rekeys}</td>
        </tr>
      ))}
    </Table>
  );
}
