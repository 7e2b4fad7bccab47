import { DesktopTunnelController } from './desktop';
import { PreviewTunnelController } from './preview';
import type { TunnelController } from './types';

/** True inside the desktop window, whose shell injects its bridge before the page runs. */
export const IN_DESKTOP_SHELL: boolean = typeof window !== 'undefined' && window.__OSTREL__ != null;

let controller: TunnelController | null = null;

/** The page's one tunnel controller, created on first use. */
export function getTunnelController(): TunnelController {
  controller ??= IN_DESKTOP_SHELL ? new DesktopTunnelController() : new PreviewTunnelController();
  return controller;
}
