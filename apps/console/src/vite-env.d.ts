/// <reference types="vite/client" />

interface ImportMetaEnv {
  /** Origin of the management service; defaults to the loopback origin on port 8787. */
  readonly VITE_API_BASE?: string;
}
