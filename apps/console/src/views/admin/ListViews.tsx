import { Icon } from '../../components/icons';
import { Card, ProfileBadge, StatusDot } from '../../components/ui';
import { useData } from '../../data/context';
import { auditTone, healthTone } from './tones';

export function GatewaysView() {
  const { gateways } = useData();
  return (
    <div class="grid cols-3">
      {gateways.map((g) => (
        <Card key={g.name}>
          <div class="gw-head">
            <Icon name="server" size={18} />
            <span class="gw-name">{g.name}</span>
            <span class="right">
              <StatusDot tone={healthTone(g.health)} />
            </span>
          </div>
          <div class="muted small gw-region">{g.region}</div>
          <div class="gw-kv">
            <div class="kv">
              <span class="k">Subnet</span>
              <span class="v mono">{g.subnet}</span>
            </div>
            <div class="kv">
              <span class="k">Peers</span>
              <span class="v">{g.peers}</span>
            </div>
            <div class="kv">
              <span class="k">Min. profile</span>
              <span class="v">
                <ProfileBadge id={g.profile} />
              </span>
            </div>
            <div class="kv">
              <span class="k">Load</span>
              <span class="v">{g.load}%</span>
            </div>
          </div>
        </Card>
      ))}
    </div>
  );
}

export function ProfilesView() {
  const { profiles } = useData();
  return (
    <div>
      <div class="flex-col profile-list">
        {profiles.map((p) => (
          <Card key={p.id}>
            <div class="profile-row">
              <ProfileBadge id={p.id} />
              <div class="profile-main">
                <div class="profile-title">{p.title}</div>
                <div class="muted mono profile-algs">{[p.kem, p.sig, p.aead, p.kdf].join(' · ')}</div>
                <div class="muted small profile-use">{p.use}</div>
              </div>
              <div class="profile-cat">
                <div class="muted cat-caption">NIST category</div>
                <div class="cat-value">{p.category}</div>
              </div>
            </div>
          </Card>
        ))}
      </div>
      <div class="banner mt-lg">
        <Icon name="lock" size={18} />
        <div>
          Organization-wide <b>minimum profile</b> is enforced server-side. Users may select a stronger compatible
          profile but cannot drop below the minimum. A post-quantum badge is shown only when the negotiated tunnel
          actually supports it.
        </div>
      </div>
    </div>
  );
}

export function AuditView() {
  const { audit } = useData();
  return (
    <Card>
      {audit.map((e, i) => (
        <div class="row" key={i}>
          <StatusDot tone={auditTone(e.kind)} />
          <div>
            <div class="r-title">{e.event}</div>
            <div class="r-sub">{e.detail}</div>
          </div>
          <div class="r-right audit-right">
            <span class="muted small">{e.actor}</span>
            <span class="muted mono">{e.time}</span>
          </div>
        </div>
      ))}
    </Card>
  );
}
