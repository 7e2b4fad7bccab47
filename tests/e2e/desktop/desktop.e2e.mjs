// The desktop window end to end: the real ostrel-desktop under its own Xvfb, driven through
// Debian's WebKitWebDriver, connecting to a real development gateway on loopback.
//
// Environment (set by CTest): OSTREL_DESKTOP, OSTREL_GATEWAY, OSTREL_E2E_OUT (where the
// screenshots go), XVFB, WEBKIT_WEBDRIVER.

import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import dgram from 'node:dgram';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';

import { By, Capabilities, WebDriver, until } from 'selenium-webdriver';
import * as http from 'selenium-webdriver/http/index.js';

const desktop = process.env.OSTREL_DESKTOP;
const gatewayBin = process.env.OSTREL_GATEWAY;
const outDir = process.env.OSTREL_E2E_OUT ?? path.resolve('out');
const xvfbBin = process.env.XVFB ?? 'Xvfb';
const webdriverBin = process.env.WEBKIT_WEBDRIVER ?? 'WebKitWebDriver';
const WAIT = 60_000;

const children = [];
let driver = null;
let display = null;
let appLog = '';
let silentSocket = null;
let homeDir = null;

function start(cmd, args, options = {}) {
  const child = spawn(cmd, args, { stdio: ['ignore', 'pipe', 'pipe'], ...options });
  children.push(child);
  return child;
}

// Resolves with the first match of `pattern` in the child's output.
function waitForOutput(child, pattern, what) {
  return new Promise((resolve, reject) => {
    let text = '';
    const timer = setTimeout(() => reject(new Error(`${what}: no ${pattern} in: ${text}`)), WAIT);
    const onData = (chunk) => {
      text += chunk.toString();
      const m = text.match(pattern);
      if (m) {
        clearTimeout(timer);
        resolve(m);
      }
    };
    child.stdout?.on('data', onData);
    child.stderr?.on('data', onData);
    child.once('exit', (code) => reject(new Error(`${what} exited with ${code}: ${text}`)));
  });
}

async function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.once('error', reject);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

async function startXvfb() {
  // -displayfd: Xvfb picks a free display and writes its number to fd 3.
  const child = spawn(xvfbBin, ['-displayfd', '3', '-screen', '0', '1400x1000x24', '-nolisten', 'tcp'], {
    stdio: ['ignore', 'ignore', 'pipe', 'pipe'],
  });
  children.push(child);
  const number = await new Promise((resolve, reject) => {
    let text = '';
    const timer = setTimeout(() => reject(new Error('Xvfb did not report a display')), WAIT);
    child.stdio[3].on('data', (d) => {
      text += d.toString();
      if (text.includes('\n')) {
        clearTimeout(timer);
        resolve(text.trim());
      }
    });
    child.once('exit', (code) => reject(new Error(`Xvfb exited with ${code}`)));
  });
  return `:${number}`;
}

async function startGateway(extra = []) {
  const child = start(gatewayBin, ['--listen', '127.0.0.1:0', '--ephemeral', ...extra], {
    env: { ...process.env, NO_COLOR: '1' },
  });
  let out = '';
  child.stdout.on('data', (d) => (out += d.toString()));
  const [, port] = await waitForOutput(child, /listening on 127\.0\.0\.1:(\d+)/, 'ostrel-gateway');
  // "identity ULTRA (ML-DSA-87) sha256:<fingerprint> full key in <file>"
  const ultra = out.match(/identity ULTRA \(ML-DSA-87\) sha256:([0-9a-f]{64}) full key in (.+)/);
  assert.ok(ultra, `no ULTRA identity line in the gateway's banner: ${out}`);
  return {
    endpoint: `127.0.0.1:${port}`,
    ultraFingerprint: ultra[1],
    ultraKey: fs.readFileSync(ultra[2].trim(), 'utf8').trim(),
  };
}

async function heroText() {
  return driver.executeScript("return document.querySelector('section.hero')?.innerText ?? ''");
}

async function waitForHero(parts, timeout = WAIT) {
  let last = '';
  try {
    await driver.wait(async () => {
      last = await heroText();
      return parts.every((p) => last.toLowerCase().includes(p.toLowerCase()));
    }, timeout);
  } catch (err) {
    throw new Error(`page never showed ${JSON.stringify(parts)}; last text: ${JSON.stringify(last)}`);
  }
  return last;
}

async function setEndpoint(endpoint, pin = '') {
  const field = await driver.findElement(By.id('gw-endpoint'));
  await field.clear();
  await field.sendKeys(endpoint);
  // A pin may be a 5,184-digit key: put it in at once rather than typing it key by key.
  await driver.executeScript(
    `const f = document.getElementById('gw-pin');
     f.value = arguments[0];
     f.dispatchEvent(new Event('input', { bubbles: true }));`,
    pin,
  );
}

async function clickPrimary(label) {
  const button = await driver.findElement(By.css('section.hero button'));
  await driver.wait(until.elementTextContains(button, label), WAIT);
  await driver.wait(until.elementIsEnabled(button), WAIT);
  await button.click();
}

describe('ostrel-desktop window', { timeout: 360_000 }, () => {
  let gateway;
  let silentEndpoint;

  before(async () => {
    assert.ok(desktop && fs.existsSync(desktop), `OSTREL_DESKTOP not found: ${desktop}`);
    assert.ok(gatewayBin && fs.existsSync(gatewayBin), `OSTREL_GATEWAY not found: ${gatewayBin}`);
    fs.mkdirSync(outDir, { recursive: true });

    display = await startXvfb();
    gateway = await startGateway();

    // A gateway that never answers: a bound UDP socket that reads and ignores.
    silentSocket = dgram.createSocket('udp4');
    silentSocket.on('message', () => {});
    await new Promise((resolve) => silentSocket.bind(0, '127.0.0.1', resolve));
    silentEndpoint = `127.0.0.1:${silentSocket.address().port}`;

    // The app's web storage and caches go to a folder of this run, not the user's.
    homeDir = fs.mkdtempSync(path.join(os.tmpdir(), 'ostrel-desktop-e2e-'));
    const port = await freePort();
    const wd = start(webdriverBin, [`--port=${port}`, '--host=127.0.0.1'], {
      env: {
        ...process.env,
        XDG_DATA_HOME: path.join(homeDir, 'data'),
        XDG_CACHE_HOME: path.join(homeDir, 'cache'),
        XDG_CONFIG_HOME: path.join(homeDir, 'config'),
        DISPLAY: display,
        NO_COLOR: '1',
        SPDLOG_LEVEL: 'ostrel_shell=debug,ostrel_desktop_lib=info,warn',
      },
    });
    wd.stdout.on('data', (d) => (appLog += d.toString()));
    wd.stderr.on('data', (d) => (appLog += d.toString()));
    await waitForPort(port);

    const caps = new Capabilities();
    caps.set('webkitgtk:browserOptions', { binary: desktop, args: ['--automation'] });
    const executor = new http.Executor(new http.HttpClient(`http://127.0.0.1:${port}`));
    driver = await WebDriver.createSession(executor, caps);
    await driver.wait(async () => (await driver.getCurrentUrl()).startsWith('ostrel://localhost/'), WAIT);
  });

  after(async () => {
    fs.writeFileSync(path.join(outDir, 'desktop-app.log'), appLog);
    if (driver) await driver.quit().catch(() => {});
    silentSocket?.close();
    for (const child of children.reverse()) {
      if (child.exitCode === null && child.signalCode === null) {
        child.kill('SIGTERM');
        await new Promise((resolve) => {
          const t = setTimeout(() => { child.kill('SIGKILL'); resolve(); }, 5000);
          child.once('exit', () => { clearTimeout(t); resolve(); });
        });
      }
    }
    if (homeDir) fs.rmSync(homeDir, { recursive: true, force: true });
  });

  it('opens one window titled Ostrel with the console and the bridge', async () => {
    const tree = execFileSync('xwininfo', ['-root', '-tree'], { env: { ...process.env, DISPLAY: display } }).toString();
    const windows = tree.split('\n').filter((l) => /"Ostrel":/.test(l));
    assert.equal(windows.length, 1, tree);
    assert.match(windows[0], /1160x820/);
    assert.equal(await driver.executeScript('return typeof window.__OSTREL__?.invoke'), 'function');
  });

  it('receives the initial vpn://status: ULTRA, not connected', async () => {
    const text = await waitForHero(['Not connected', 'Disconnected']);
    assert.match(text, /not connected/i);
    await driver.wait(until.elementLocated(By.xpath("//*[normalize-space(text())='ULTRA']")), WAIT);
    // The shell confirms the event reached the page's bridge.
    await driver.wait(async () => /first event delivered to the page/.test(appLog), WAIT);
    const status = await driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      window.__OSTREL__.invoke('vpn_status').then(done, (e) => done({ failed: e }));`);
    assert.equal(status.phase, 'disconnected');
    assert.equal(status.profile, 'ULTRA');
  });

  it('connects to the development gateway and shows the protected tunnel', async () => {
    // Pinned as a person would: by the fingerprint the gateway's banner shows.
    await setEndpoint(gateway.endpoint, `sha256:${gateway.ultraFingerprint}`);
    await clickPrimary('Connect');
    const text = await waitForHero(['● Protected', 'Secure tunnel active', 'ML-KEM-1024 + X25519 (hybrid)']);
    assert.match(text, new RegExp(gateway.endpoint.replace(/\./g, '\\.')));
    const status = await driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      window.__OSTREL__.invoke('vpn_status').then(done, (e) => done({ failed: e }));`);
    assert.equal(status.phase, 'connected');
    assert.equal(status.crypto.kem, 'ML-KEM-1024 + X25519 (hybrid)');
    assert.equal(status.crypto.gateway_identity, gateway.ultraKey);

    // The window's content as WebKit renders it. (A capture of the X window is no good here:
    // under Xvfb its surface lags behind the page by seconds.)
    const file = path.join(outDir, 'desktop-connected.png');
    // Let the page render what it shows now (two animation frames) before the snapshot.
    await driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      requestAnimationFrame(() => requestAnimationFrame(() => done(true)));`);
    fs.writeFileSync(file, await driver.takeScreenshot(), 'base64');
    assert.ok(fs.statSync(file).size > 10_000, 'screenshot is suspiciously small');
  });

  it('disconnects back to Disconnected', async () => {
    await clickPrimary('Disconnect');
    const text = await waitForHero(['Not connected', 'Disconnected']);
    assert.doesNotMatch(text, /Protected/);
  });

  it('reports a gateway that never answers as a connection error', async () => {
    await setEndpoint(silentEndpoint);
    await clickPrimary('Connect');
    await waitForHero(['Connection error', 'io error: timed out waiting for gateway reply']);
  });

  it('refuses unknown commands with text that is never run as script', async () => {
    const result = await driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      window.__OSTREL__.invoke("x'); window.pwned = 1; ('", {})
        .then((v) => done({ resolved: v }), (e) => done({ rejected: e, pwned: typeof window.pwned }));`);
    assert.deepEqual(result, { rejected: "unknown command: x'); window.pwned = 1; ('", pwned: 'undefined' });
  });

  it('serves the page under its content security policy', async () => {
    const violated = await driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const seen = [];
      document.addEventListener('securitypolicyviolation', (e) => seen.push(e.violatedDirective));
      fetch('http://127.0.0.1:9/').catch(() => {}).finally(() => setTimeout(() => done(seen), 200));`);
    assert.ok(violated.some((d) => d.startsWith('connect-src')), JSON.stringify(violated));
  });
});

async function waitForPort(port) {
  const deadline = Date.now() + WAIT;
  while (Date.now() < deadline) {
    const ok = await new Promise((resolve) => {
      const s = net.connect(port, '127.0.0.1', () => { s.end(); resolve(true); });
      s.once('error', () => resolve(false));
    });
    if (ok) return;
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`WebKitWebDriver did not listen on ${port}`);
}
