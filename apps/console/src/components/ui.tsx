import type { ComponentChildren } from 'preact';
import type { ProfileId } from '../data/types';
import { Icon, type IconName } from './icons';

export type Tone = 'green' | 'amber' | 'red';

export function ProfileBadge({ id }: { id: ProfileId }) {
  return <span class={`badge ${String(id).toLowerCase()}`}>{id}</span>;
}

export function StatusDot({ tone }: { tone: Tone }) {
  return <span class={`dot ${tone}`} aria-hidden="true" />;
}

/** A stateless switch: it shows `on` and reports clicks. */
export function ToggleSwitch({ on, onClick, label }: { on: boolean; onClick: () => void; label: string }) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={on}
      aria-label={label}
      class={on ? 'toggle on' : 'toggle'}
      onClick={onClick}
    />
  );
}

export function Card({
  title,
  icon,
  lg,
  class: extra,
  children,
}: {
  title?: string;
  icon?: IconName;
  lg?: boolean;
  class?: string;
  children?: ComponentChildren;
}) {
  const cls = ['card', lg ? 'pad-lg' : '', extra ?? ''].filter(Boolean).join(' ');
  return (
    <section class={cls}>
      {title !== undefined && (
        <div class="card-head">
          <h2 class="card-title">{title}</h2>
          {icon && (
            <span class="card-icon">
              <Icon name={icon} />
            </span>
          )}
        </div>
      )}
      {children}
    </section>
  );
}

export function Stat({
  label,
  value,
  unit,
  sub,
  icon,
}: {
  label: string;
  value: ComponentChildren;
  unit?: string | undefined;
  sub?: string | undefined;
  icon?: IconName;
}) {
  return (
    <div class="stat">
      <div class="label">
        {icon && <Icon name={icon} size={14} />}
        {label}
      </div>
      <div class="value">
        {value}
        {unit && <span class="unit"> {unit}</span>}
      </div>
      {sub && <div class="sub">{sub}</div>}
    </div>
  );
}

/** First letter of every word of a name, the words separated by single spaces. */
export function initials(name: string): string {
  return name
    .split(' ')
    .map((word) => Array.from(word)[0] ?? '')
    .join('');
}

/**
 * A failure the user must see, next to the control that caused it: announced to assistive
 * technology as an alert, and closed by its own button.
 */
export function ErrorNotice({ text, onDismiss, class: cls }: { text: string; onDismiss: () => void; class?: string }) {
  return (
    <div class={cls ? `error-notice ${cls}` : 'error-notice'} role="alert">
      <span class="error-notice-icon">
        <Icon name="alert" size={17} />
      </span>
      <span class="error-notice-text">{text}</span>
      <button type="button" class="error-notice-close" aria-label="Dismiss" title="Dismiss" onClick={onDismiss}>
        <Icon name="close" size={14} />
      </button>
    </div>
  );
}
