import { useEffect, useState } from 'preact/hooks';
import type { TunnelController, VpnState } from './types';

/**
 * The latest state of the controller while the calling view is shown: read once, then kept
 * current by status events. Answers and events arriving after the view has gone are dropped.
 */
export function useTunnelState(controller: TunnelController): VpnState | null {
  const [state, setState] = useState<VpnState | null>(null);
  useEffect(() => {
    let shown = true;
    controller.status().then(
      (s) => {
        if (shown) setState(s);
      },
      (err: unknown) => console.error('status failed', err),
    );
    const cancel = controller.onStatus((s) => {
      if (shown) setState(s);
    });
    return () => {
      shown = false;
      cancel();
    };
  }, [controller]);
  return state;
}
