// Browser tests of the built console: headless Chromium (Debian's) driven by playwright-core
// against dist/ served on loopback, with a stand-in management service where a test needs one.
//
// Environment: OSTREL_CONSOLE_DIST (default ../dist), OSTREL_CONSOLE_SCREENSHOTS (where every
// view is saved in both themes; default ../screenshots), OSTREL_CONSOLE_API_BASE (the origin
// the console was built against), CHROMIUM (default /usr/bin/chromium).

import assert from 'node:assert/strict';
import { existsSync, mkdirSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { LIVE_BUNDLE } from './live-bundle.mjs';
import { startConsoleProxy, startManagementService } from './servers.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const distDir = resolve(process.env.OSTREL_CONSOLE_DIST || join(here, '..', 'dist'));
const shotDir = resolve(process.env.OSTREL_CONSOLE_SCREENSHOTS || join(here, '..', 'screenshots'));
const apiOrigin = (process.env.OSTREL_CONSOLE_API_BASE || 'http://localhost:8787').replace(/\/+$/, '');
const chromiumPath = process.env.CHROMIUM || '/usr/bin/chromium';

assert.ok(existsSync(join(distDir, 'index.html')), `no built console at ${distDir}: run "npm run build" first`);
assert.ok(existsSync(chromiumPath), `no Chromium at ${chromiumPath}: run scripts/install-deps.sh`);

const CLIENT_VIEWS = ['Connection', 'Encryption', 'Activity'];
const ADMIN_VIEWS = ['Dashboard', 'Users', 'Devices', 'Access Policies', 'Gateways', 'Encryption Profiles', 'Sessions', 'Audit Log'];
const SAMPLE_DEVICE = 'elena-macbook-pro';

let browser;
let proxy;
let apiTarget = null; // port of the current stand-in service, or null: no service
const services = [];

async function withService(options) {
  const service = await startManagementService(options);
  services.push(service);
  apiTarget = service.port;
  return service;
}

before(async () => {
  mkdirSync(shotDir, { recursive: true });
  proxy = await startConsoleProxy({ distDir, apiOrigin, target: () => apiTarget });
  // playwright-core starts Chromium with a new empty profile of its own and removes it on close.
  browser = await chromium.launch({
    executablePath: chromiumPath,
    headless: true,
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      // Every request, loopback included, goes through the test proxy.
      `--proxy-server=http://127.0.0.1:${proxy.port}`,
      '--proxy-bypass-list=<-loopback>',
    ],
  });
});

after(async () => {
  await browser?.close();
  await proxy?.close();
  await Promise.all(services.map((s) => s.close()));
});

/**
 * A stand-in for the bridge the desktop window injects, run in the page before its scripts.
 * It answers the connection screen's commands as the desktop core does, with the core's own
 * error text for an endpoint that is not an IPv4 socket address; the desktop end-to-end test
 * runs the same screen against the real core.
 */
function standInDesktopBridge() {
  let state = {
    phase: 'disconnected', profile: 'ULTRA',
    toggles: { kill_switch: true, dns_protection: true, split_tunnel: { kind: 'full' }, auto_connect: false },
    gateway: null, assigned_ip: null, gateway_ip: null, dns_servers: [], mtu: null, crypto: null,
    uptime_secs: 0, rekeys: 0, keepalives: 0, error: null, system_tunnel_active: false,
  };
  const listeners = new Set();
  const publish = (change) => {
    state = { ...state, ...change };
    listeners.forEach((h) => h(structuredClone(state)));
    return structuredClone(state);
  };
  const socketAddress = (text) => {
    const m = /^(\d{1,3})\.(\d{1,3})\.(\d{1,3})\.(\d{1,3}):(\d{1,5})$/.exec(text);
    return m !== null && m.slice(1, 5).every((o) => Number(o) <= 255) && Number(m[5]) <= 65535;
  };
  const commands = {
    vpn_status: () => structuredClone(state),
    vpn_launch_defaults: () => ({ gateway: null, gateway_id: null }),
    vpn_connect: ({ request }) => {
      if (!socketAddress(request.gateway)) {
        throw `invalid gateway address '${request.gateway}': invalid socket address syntax`;
      }
      return publish({
        phase: 'connected', gateway: request.gateway, assigned_ip: '10.77.0.2', gateway_ip: '10.77.0.1',
        dns_servers: ['10.77.0.1'], mtu: 1420,
        crypto: { kem: 'ML-KEM-1024 + X25519 (hybrid)', sig: 'ML-DSA-87', aead: 'AES-256-GCM', mode: 'Hybrid', post_quantum: true, gateway_identity: '00' },
      });
    },
    vpn_disconnect: () => publish({ phase: 'disconnected', assigned_ip: null, gateway_ip: null, crypto: null }),
    vpn_set_toggles: ({ toggles }) => publish({ toggles }),
    vpn_select_profile: ({ profile }) => publish({ profile }),
  };
  window.__OSTREL__ = {
    invoke(command, args) {
      const run = commands[command];
      if (!run) return Promise.reject(`unknown command: ${command}`);
      try {
        return Promise.resolve(run(args ?? {}));
      } catch (text) {
        return Promise.reject(text);
      }
    },
    listen(_event, handler) {
      listeners.add(handler);
      return () => listeners.delete(handler);
    },
  };
}

/**
 * Opens the console in a fresh context and waits until its nine management requests have
 * settled. Fails the test on any script error or content-security-policy violation. With
 * `desktopBridge` the page finds the stand-in bridge and runs as inside the desktop window.
 * `consoleErrors` collects what the page writes to the developer console as errors.
 */
async function openConsole({ desktopBridge = false } = {}) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
  if (desktopBridge) await context.addInitScript(standInDesktopBridge);
  const page = await context.newPage();
  const problems = [];
  const consoleErrors = [];
  page.on('pageerror', (err) => problems.push(`page error: ${err.message}`));
  page.on('console', (msg) => {
    if (msg.type() !== 'error') return;
    if (/Content Security Policy|Refused to/i.test(msg.text())) problems.push(msg.text());
    else consoleErrors.push(msg.text());
  });
  let settledApi = 0;
  const allSettled = new Promise((done) => {
    const count = (req) => {
      if (req.url().startsWith(apiOrigin + '/api/') && ++settledApi === 9) done();
    };
    page.on('requestfinished', count);
    page.on('requestfailed', count);
  });
  await page.goto(proxy.origin + '/');
  await allSettled;
  // Let the page apply the loaded bundle before the test looks.
  await page.waitForFunction(() => document.querySelector('.topbar .badge') !== null);
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0))));
  const done = async () => {
    await context.close();
    assert.deepEqual(problems, []);
  };
  return { page, done, consoleErrors };
}

const text = (page, selector) => page.locator(selector).first().innerText();
const nav = (page, label) => page.getByRole('button', { name: new RegExp(`^${label}( \\d+)?$`) });
// The page applies the theme to the root element in an effect after a click has been
// rendered, so tests wait for it (a timeout fails the test) rather than read it at once.
const themeBecomes = (page, theme) =>
  page.waitForFunction((t) => document.documentElement.getAttribute('data-theme') === t, theme, { timeout: 5000 });

async function statValue(page, label) {
  return (await page.locator('.stat', { has: page.locator('.label', { hasText: label }) }).locator('.value').innerText())
    .replace(/\s+/g, ' ');
}

describe('console in a plain browser (preview build)', () => {
  it('starts on the connection view with sample data and the preview footer', async () => {
    apiTarget = null;
    const { page, done } = await openConsole();
    assert.equal(await page.title(), 'Ostrel Console');
    assert.equal(await page.getAttribute('html', 'data-theme'), 'light');
    assert.equal(await text(page, '.topbar .badge'), 'SAMPLE');
    assert.equal(await text(page, '.topbar .title'), 'Connection');
    assert.match(await text(page, '.footer-banner'), /^Preview build\. Showing sample data \(management API offline\)\. Start ostrel-controllerd for live data\./);
    assert.equal(await text(page, '.hero .state'), 'NOT CONNECTED');
    assert.equal(await text(page, '.hero-title'), 'Disconnected');
    assert.equal(await statValue(page, 'Connection time'), '0:00 m:s');
    assert.equal(await statValue(page, 'Rekeys'), '0 gen');
    assert.equal(await statValue(page, 'Keepalives'), '0');
    assert.equal(await statValue(page, 'MTU'), '—');
    assert.equal(await text(page, '.pcard.selected .badge'), 'ULTRA');
    await page.getByText('Preview build — a mock tunnel is shown.').waitFor();
    await done();
  });

  it('connects with an empty endpoint to the simulated hq-gateway-01 and disconnects', async () => {
    apiTarget = null;
    const { page, done } = await openConsole();
    await page.getByRole('button', { name: 'Connect', exact: true }).click();
    await page.locator('.hero .state', { hasText: 'Protected' }).waitFor();
    assert.equal(await text(page, '.meta'), 'hq-gateway-01 · ULTRA · ML-KEM-1024 + X25519 (hybrid) · post-quantum');
    assert.equal(await text(page, '.hero-title'), 'Secure tunnel active');
    await page.locator('.stat', { hasText: 'tunnel alive' }).locator('.value', { hasNotText: /^0$/ }).waitFor();
    await page.screenshot({ path: join(shotDir, 'light-client-connection-connected.png'), fullPage: true });

    await page.getByRole('button', { name: 'Disconnect', exact: true }).click();
    await page.locator('.hero-title', { hasText: 'Disconnected' }).waitFor();
    assert.equal(await statValue(page, 'MTU'), '1380 bytes');
    await done();
  });

  it('keeps the last endpoint for the next visit of the connection view', async () => {
    apiTarget = null;
    const { page, done } = await openConsole();
    await page.getByLabel('Gateway endpoint').fill('  127.0.0.1:51820  ');
    await page.getByRole('button', { name: 'Connect', exact: true }).click();
    await page.locator('.meta', { hasText: '127.0.0.1:51820 · ULTRA' }).waitFor();
    await page.getByRole('button', { name: 'Disconnect', exact: true }).click();
    await nav(page, 'Activity').click();
    await nav(page, 'Connection').click();
    assert.equal(await page.getByLabel('Gateway endpoint').inputValue(), '127.0.0.1:51820');
    await done();
  });

  it('shows the sample fleet in admin mode', async () => {
    apiTarget = null;
    const { page, done } = await openConsole();
    await page.getByRole('button', { name: 'Admin' }).click();
    assert.equal(await text(page, '.topbar .title'), 'Dashboard');
    assert.equal(await statValue(page, 'Active devices'), '4');
    assert.equal(await statValue(page, 'Live sessions'), '3');
    assert.equal(await statValue(page, 'Gateways'), '3');
    assert.equal(await statValue(page, 'Policy denies (24h)'), '12');
    assert.equal(await nav(page, 'Devices').locator('.count').innerText(), '6');
    await nav(page, 'Devices').click();
    assert.equal(await page.locator('tbody tr').count(), 6);
    await page.getByText(SAMPLE_DEVICE).waitFor();
    await nav(page, 'Encryption Profiles').click();
    assert.equal(await text(page, '.topbar .title'), 'Encryption');
    assert.match(await nav(page, 'Encryption Profiles').getAttribute('class'), /active/);
    await done();
  });

  it('switches to the dark theme and back, and a reload starts light again', async () => {
    apiTarget = null;
    const { page, done } = await openConsole();
    const bg = () => page.evaluate(() => getComputedStyle(document.body).backgroundColor);
    const themeButton = page.getByRole('button', { name: 'Toggle theme' });
    assert.equal(await themeButton.getAttribute('title'), 'Toggle theme');
    assert.equal(await bg(), 'rgb(245, 245, 247)');
    await themeButton.click();
    await themeBecomes(page, 'dark');
    assert.equal(await bg(), 'rgb(0, 0, 0)');
    await themeButton.click();
    await themeBecomes(page, 'light');
    await themeButton.click();
    await themeBecomes(page, 'dark');
    await page.reload();
    assert.equal(await page.getAttribute('html', 'data-theme'), 'light');
    await done();
  });

  it('is operable from the keyboard with a visible focus ring', async () => {
    apiTarget = null;
    const { page, done } = await openConsole();
    let focused = '';
    for (let i = 0; i < 30 && focused !== 'Admin'; i++) {
      await page.keyboard.press('Tab');
      focused = await page.evaluate(() => document.activeElement?.textContent ?? '');
    }
    assert.equal(focused, 'Admin');
    const outline = await page.evaluate(() => getComputedStyle(document.activeElement).outlineStyle);
    assert.notEqual(outline, 'none');
    await page.keyboard.press('Enter');
    assert.equal(await text(page, '.topbar .title'), 'Dashboard');
    await done();
  });
});

describe('console with a management service', () => {
  it('shows live data when all nine collections answer', async () => {
    const service = await withService({ bundle: LIVE_BUNDLE });
    const { page, done } = await openConsole();
    assert.equal(await text(page, '.topbar .badge'), 'LIVE');
    assert.equal(await page.locator('.topbar .badge').getAttribute('title'), 'Connected to ostrel-controllerd');
    assert.match(await text(page, '.footer-banner'), /^Live data from ostrel-controllerd\./);
    await page.getByText('Live Ultra').waitFor(); // the profile picker uses the live list

    await page.getByRole('button', { name: 'Admin' }).click();
    assert.equal(await statValue(page, 'Active devices'), '9'); // the overview counter
    assert.equal(await nav(page, 'Devices').locator('.count').innerText(), '3'); // the array
    await nav(page, 'Devices').click();
    assert.deepEqual(await page.locator('tbody tr td:first-child').allInnerTexts(), ['live-ws-1', 'live-ws-2', 'live-build-3']);
    await nav(page, 'Encryption Profiles').click();
    await page.getByText('Vault.').waitFor(); // useCase becomes the description

    const api = service.requests.filter((r) => r.url.startsWith('/api/'));
    assert.equal(api.length, 9);
    assert.ok(api.every((r) => r.method === 'GET' && !r.headers.cookie && !r.headers.authorization));
    await done();
  });

  it('stays on sample data as a whole when /api/sites answers 404', async () => {
    await withService({ bundle: LIVE_BUNDLE, overrides: { '/api/sites': 404 } });
    const { page, done } = await openConsole();
    assert.equal(await text(page, '.topbar .badge'), 'SAMPLE');
    await page.getByRole('button', { name: 'Admin' }).click();
    assert.equal(await nav(page, 'Devices').locator('.count').innerText(), '6');
    await nav(page, 'Devices').click();
    await page.getByText(SAMPLE_DEVICE).waitFor();
    assert.equal(await page.getByText('live-ws-1').count(), 0);
    await done();
  });

  it('stays on sample data when the service does not let other origins read its answers', async () => {
    await withService({ bundle: LIVE_BUNDLE, cors: false });
    const { page, done } = await openConsole();
    assert.equal(await text(page, '.topbar .badge'), 'SAMPLE');
    await done();
  });
});

describe('console inside the desktop window (stand-in bridge)', () => {
  it('shows a refused connect in an alert, an empty endpoint as the field\'s error, and clears the alert on a later connect', async () => {
    apiTarget = null;
    const { page, done, consoleErrors } = await openConsole({ desktopBridge: true });
    assert.equal(await page.getByText('Preview build — a mock tunnel is shown.').count(), 0);
    const connect = () => page.getByRole('button', { name: 'Connect', exact: true }).click();
    const alert = page.getByRole('alert');
    const refused = "invalid gateway address 'abc': invalid socket address syntax";

    await page.getByLabel('Gateway endpoint').fill('abc');
    await connect();
    await alert.waitFor();
    assert.equal(await alert.innerText(), refused);
    // Still in the developer console as well.
    assert.ok(consoleErrors.some((e) => e.startsWith('connect failed') && e.includes(refused)), consoleErrors.join('\n'));
    // Readable in both themes: the text keeps the theme's text colour, the panel is tinted.
    for (const theme of ['light', 'dark']) {
      if ((await page.getAttribute('html', 'data-theme')) !== theme) {
        await page.getByRole('button', { name: 'Toggle theme' }).click();
        await themeBecomes(page, theme);
      }
      const colours = await alert.evaluate((el) => {
        const s = getComputedStyle(el);
        return { text: s.color, body: getComputedStyle(document.body).color, panel: s.backgroundColor };
      });
      assert.equal(colours.text, colours.body, theme);
      assert.notEqual(colours.panel, 'rgba(0, 0, 0, 0)', theme);
      await page.mouse.move(0, 0);
      await page.screenshot({ path: join(shotDir, `${theme}-client-connection-error.png`), animations: 'disabled' });
    }
    await page.getByRole('button', { name: 'Toggle theme' }).click();
    await themeBecomes(page, 'light');

    await page.getByRole('button', { name: 'Dismiss' }).click();
    assert.equal(await alert.count(), 0);

    // A port above 65535 is refused the same way.
    await page.getByLabel('Gateway endpoint').fill('127.0.0.1:65536');
    await connect();
    await page.getByRole('alert').filter({ hasText: "'127.0.0.1:65536'" }).waitFor();

    // Empty: nothing is sent, the field says what it needs.
    await page.getByLabel('Gateway endpoint').fill('');
    await connect();
    assert.equal(await page.locator('#gw-endpoint-error').innerText(), 'Enter the gateway endpoint (IP:port)');
    assert.equal(await page.getByLabel('Gateway endpoint').getAttribute('aria-invalid'), 'true');
    assert.equal(await text(page, '.hero .state'), 'NOT CONNECTED');

    await page.getByLabel('Gateway endpoint').fill('127.0.0.1:51820');
    assert.equal(await page.locator('#gw-endpoint-error').count(), 0);
    await connect();
    await page.locator('.hero .state', { hasText: 'Protected' }).waitFor();
    assert.equal(await alert.count(), 0);
    await done();
  });
});

describe('screenshots', () => {
  it('saves every view in both themes', async () => {
    apiTarget = null;
    const { page, done } = await openConsole();
    for (const theme of ['light', 'dark']) {
      if ((await page.getAttribute('html', 'data-theme')) !== theme) {
        await page.getByRole('button', { name: 'Toggle theme' }).click();
        await themeBecomes(page, theme);
      }
      for (const [mode, views] of [['Client', CLIENT_VIEWS], ['Admin', ADMIN_VIEWS]]) {
        await page.getByRole('button', { name: mode, exact: true }).click();
        for (const view of views) {
          await nav(page, view).click();
          await page.mouse.move(0, 0);
          // The main column scrolls on its own: grow the window to the content to save all of it.
          const height = await page.evaluate(() => document.querySelector('.main').scrollHeight);
          await page.setViewportSize({ width: 1280, height: Math.max(900, Math.min(height, 4000)) });
          const name = `${theme}-${mode.toLowerCase()}-${view.toLowerCase().replace(/\s+/g, '-')}.png`;
          await page.screenshot({ path: join(shotDir, name), fullPage: true, animations: 'disabled' });
          assert.ok(existsSync(join(shotDir, name)));
        }
      }
    }
    await done();
  });
});
