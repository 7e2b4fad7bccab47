/** Uptime as h:mm from one hour on, else m:ss (0:00, 1:01, 1:02 for 3725 s). */
export function formatDuration(seconds: number): string {
  const h = Math.floor(seconds / 3600);
  const m = Math.floor((seconds % 3600) / 60);
  const r = Math.floor(seconds % 60);
  const two = (n: number) => String(n).padStart(2, '0');
  return h > 0 ? `${h}:${two(m)}` : `${m}:${two(r)}`;
}
