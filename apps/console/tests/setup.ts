import { cleanup } from '@testing-library/preact';
import { afterEach, beforeEach, vi } from 'vitest';

// No test may reach the network: the management service is absent unless a test stubs it.
beforeEach(() => {
  vi.stubGlobal('fetch', vi.fn(() => Promise.reject(new TypeError('Failed to fetch'))));
  localStorage.clear();
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});
