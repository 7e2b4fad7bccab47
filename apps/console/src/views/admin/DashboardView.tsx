import { Icon } from '../../components/icons';
import { Card, ProfileBadge, Stat, StatusDot } from '../../components/ui';
import { useData } from '../../data/context';
import { auditTone, healthTone } from './tones';

export function DashboardView() {
  const { overview, gateways, audit, sites } = useData();
  return (
    <div>
      <div class="grid cols-4">
        <Stat
          label="Active devices"
          value={overview.activeDevices}
          sub={`of ${overview.enrolledDevices} enrolled`}
          icon="monitor"
        />
        <Stat label="Live sessions" value={overview.liveSessions} sub={`${overview.gateways} gateways`} icon="pulse" />
        <Stat label="Gateways" value={overview.gateways} sub="fleet health" icon="server" />
        <Stat label="Policy denies (24h)" value={overview.policyDenies24h} sub="default-deny working" icon="sliders" />
      </div>
      <div class="grid cols-2 mt-lg">
        <Card title="Gateway health" icon="server">
          {gateways.map((g) => (
            <div class="row" key={g.name}>
              <StatusDot tone={healthTone(g.health)} />
              <div>
                <div class="r-title">{g.name}</div>
                <div class="r-sub">
                  {g.region} · {g.subnet}
                </div>
              </div>
              <div class="r-right">
                <ProfileBadge id={g.profile} />
                <span class="muted peers">{g.peers} peers</span>
              </div>
            </div>
          ))}
        </Card>
        <Card title="Recent activity" icon="list">
          {audit.slice(0, 5).map((e, i) => (
            <div class="row" key={i}>
              <StatusDot tone={auditTone(e.kind)} />
              <div>
                <div class="r-title">{e.event}</div>
                <div class="r-sub">{e.detail}</div>
              </div>
              <div class="r-right muted mono">{e.time}</div>
            </div>
          ))}
        </Card>
      </div>
      <h2 class="section-title">Site-to-site links</h2>
      <Card>
        {sites.map((s, i) => (
          <div class="row" key={i}>
            <span class="row-icon">
              <Icon name="arrows" size={18} />
            </span>
            <div>
              <div class="r-title">
                {s.a} ⟷ {s.b}
              </div>
              <div class="r-sub">remote {s.remote}</div>
            </div>
            <div class="r-right">
              <ProfileBadge id={s.profile} />
              <span class="badge green">{s.status}</span>
            </div>
          </div>
        ))}
      </Card>
    </div>
  );
}
