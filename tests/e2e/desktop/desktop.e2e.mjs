// The desktop window end to end: the real ostrel-desktop under its own Xvfb, driven through
// Debian's WebKitWebDriver, connecting to a real development gateway on loopback.
//
// The window is started as `make run` starts it: scripts/run.sh runs against a build folder
// of links to the real gateway and a stand-in for the app that records the arguments run.sh
// gives it; the real app is then started by WebDriver with those arguments, next to the
// gateway run.sh started.
//
// Environment (set by CTest): OSTREL_DESKTOP, OSTREL_GATEWAY, OSTREL_RUN_SCRIPT
// (scripts/run.sh), OSTREL_E2E_OUT (where the screenshots go), XVFB, WEBKIT_WEBDRIVER.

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
const runScript = process.env.OSTREL_RUN_SCRIPT;
const outDir = process.env.OSTREL_E2E_OUT ?? path.resolve('out');
const xvfbBin = process.env.XVFB ?? 'Xvfb';
const webdriverBin = process.env.WEBKIT_WEBDRIVER ?? 'WebKitWebDriver';
const WAIT = 60_000;
const ENDPOINT_HINT = 'Enter the gateway endpoint (IP:port)';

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

// Runs scripts/run.sh as `make run` does, with the window replaced by a stand-in that writes
// its arguments to a file and stays until stopped, so the gateway run.sh started keeps
// serving. Resolves with run.sh's process, its output so far, and the app's arguments.
async function startMakeRun(home) {
  const buildDir = path.join(home, 'build');
  fs.mkdirSync(path.join(buildDir, 'services', 'gateway'), { recursive: true });
  fs.mkdirSync(path.join(buildDir, 'apps', 'desktop'), { recursive: true });
  fs.symlinkSync(gatewayBin, path.join(buildDir, 'services', 'gateway', 'ostrel-gateway'));
  const argsFile = path.join(home, 'desktop-args');
  const standIn = path.join(buildDir, 'apps', 'desktop', 'ostrel-desktop');
  fs.writeFileSync(standIn, `#!/bin/sh\nprintf '%s\\n' "$@" > '${argsFile}.tmp'\nmv '${argsFile}.tmp' '${argsFile}'\nexec sleep 3600\n`, {
    mode: 0o755,
  });
  const child = spawn('bash', [runScript, buildDir], {
    stdio: ['ignore', 'pipe', 'pipe'],
    // Its own process group: the gateway, tee and the stand-in end with it.
    detached: true,
    env: {
      ...process.env,
      NO_COLOR: '1',
      DISPLAY: display,
      OSTREL_GATEWAY_LISTEN: '127.0.0.1:0',
      XDG_STATE_HOME: path.join(home, 'state'),
    },
  });
  children.push(child);
  let out = '';
  child.stdout.on('data', (d) => (out += d.toString()));
  child.stderr.on('data', (d) => (out += d.toString()));
  const deadline = Date.now() + WAIT;
  while (!fs.existsSync(argsFile)) {
    if (child.exitCode !== null) throw new Error(`run.sh exited with ${child.exitCode}: ${out}`);
    if (Date.now() > deadline) throw new Error(`run.sh never started the app: ${out}`);
    await new Promise((r) => setTimeout(r, 100));
  }
  const args = fs.readFileSync(argsFile, 'utf8').split('\n').filter((a) => a !== '');
  return { child, args, output: () => out };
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

async function fieldValue(id) {
  return driver.executeScript(`return document.getElementById(arguments[0])?.value ?? null`, id);
}

async function alertText() {
  return driver.executeScript(`return [...document.querySelectorAll('[role="alert"]')].map((a) => a.textContent.trim()).join('|')`);
}

async function waitForAlert(predicate, what) {
  let last = '';
  try {
    await driver.wait(async () => predicate((last = await alertText())), WAIT);
  } catch {
    throw new Error(`no alert ${what}; last: ${JSON.stringify(last)}`);
  }
  return last;
}

// The window's content as WebKit renders it. (A capture of the X window is no good here:
// under Xvfb its surface lags behind the page by seconds.)
async function snapshot(name) {
  const file = path.join(outDir, name);
  // Let the page render what it shows now (two animation frames) before the snapshot.
  await driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    requestAnimationFrame(() => requestAnimationFrame(() => done(true)));`);
  fs.writeFileSync(file, await driver.takeScreenshot(), 'base64');
  assert.ok(fs.statSync(file).size > 10_000, `${name} is suspiciously small`);
}

async function setTheme(theme) {
  const root = () => driver.executeScript("return document.documentElement.getAttribute('data-theme')");
  if ((await root()) === theme) return;
  await driver.findElement(By.css('button[aria-label="Toggle theme"]')).click();
  await driver.wait(async () => (await root()) === theme, WAIT);
}

async function setEndpoint(endpoint, pin = '') {
  const field = await driver.findElement(By.id('gw-endpoint'));
  await field.clear();
  if (endpoint) {
    await field.sendKeys(endpoint);
  } else {
    // Nothing to type: tell the page the field is now empty, as typing would.
    await driver.executeScript(
      `const f = document.getElementById('gw-endpoint');
       f.value = '';
       f.dispatchEvent(new Event('input', { bubbles: true }));`,
    );
  }
  // The pin is a 5,184-digit key: put it in at once rather than typing it key by key.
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
  let makeRun;
  let silentEndpoint;

  before(async () => {
    assert.ok(desktop && fs.existsSync(desktop), `OSTREL_DESKTOP not found: ${desktop}`);
    assert.ok(gatewayBin && fs.existsSync(gatewayBin), `OSTREL_GATEWAY not found: ${gatewayBin}`);
    assert.ok(runScript && fs.existsSync(runScript), `OSTREL_RUN_SCRIPT not found: ${runScript}`);
    fs.mkdirSync(outDir, { recursive: true });

    display = await startXvfb();
    // The app's web storage and caches go to a folder of this run, not the user's.
    homeDir = fs.mkdtempSync(path.join(os.tmpdir(), 'ostrel-desktop-e2e-'));
    makeRun = await startMakeRun(homeDir);
    // The gateway as its own banner shows it (run.sh passes its output through).
    const banner = makeRun.output();
    // "identity ULTRA (ML-DSA-87) sha256:<fingerprint> full key in <file>"
    const ultra = banner.match(/identity ULTRA \(ML-DSA-87\) sha256:([0-9a-f]{64}) full key in (.+)/);
    assert.ok(ultra, `no ULTRA identity line in the gateway's banner: ${banner}`);
    gateway = {
      endpoint: `127.0.0.1:${banner.match(/listening on 127\.0\.0\.1:(\d+)/)[1]}`,
      ultraPin: `sha256:${ultra[1]}`,
      ultraKey: fs.readFileSync(ultra[2].trim(), 'utf8').trim(),
    };

    // A gateway that never answers: a bound UDP socket that reads and ignores.
    silentSocket = dgram.createSocket('udp4');
    silentSocket.on('message', () => {});
    await new Promise((resolve) => silentSocket.bind(0, '127.0.0.1', resolve));
    silentEndpoint = `127.0.0.1:${silentSocket.address().port}`;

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
    caps.set('webkitgtk:browserOptions', { binary: desktop, args: ['--automation', ...makeRun.args] });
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
        // run.sh leads its own process group: end the whole group (gateway, tee, stand-in).
        if (child === makeRun?.child) process.kill(-child.pid, 'SIGTERM');
        else child.kill('SIGTERM');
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

  it('is started by make run with the gateway filled in, and one press of Connect pins its key', async () => {
    // Pinned as a person would: by the fingerprint the gateway's banner shows.
    assert.deepEqual(makeRun.args, ['--gateway', gateway.endpoint, '--pin', gateway.ultraPin]);
    assert.match(makeRun.output(), /^make run: Press Connect in the window; the gateway's key is pinned\.$/m);
    await driver.wait(async () => (await fieldValue('gw-endpoint')) === gateway.endpoint, WAIT);
    assert.equal(await fieldValue('gw-pin'), gateway.ultraPin);

    await clickPrimary('Connect');
    const text = await waitForHero(['● Protected', 'Secure tunnel active', 'ML-KEM-1024 + X25519 (hybrid)']);
    assert.match(text, new RegExp(gateway.endpoint.replace(/\./g, '\\.')));
    const status = await driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      window.__OSTREL__.invoke('vpn_status').then(done, (e) => done({ failed: e }));`);
    assert.equal(status.phase, 'connected');
    assert.equal(status.crypto.kem, 'ML-KEM-1024 + X25519 (hybrid)');
    assert.equal(status.crypto.gateway_identity, gateway.ultraKey);
    await snapshot('desktop-connected.png');
  });

  it('disconnects back to Disconnected', async () => {
    await clickPrimary('Disconnect');
    const text = await waitForHero(['Not connected', 'Disconnected']);
    assert.doesNotMatch(text, /Protected/);
  });

  it('shows the controller\'s error for a refused endpoint or pin, a hint for an empty endpoint, and clears the error on a later connect', async () => {
    await setEndpoint('abc');
    await clickPrimary('Connect');
    await waitForAlert((t) => t === "invalid gateway address 'abc': invalid socket address syntax", 'for abc');
    await setTheme('light');
    await snapshot('desktop-error.png');
    await setTheme('dark');
    await waitForAlert((t) => t === "invalid gateway address 'abc': invalid socket address syntax", 'in the dark theme');
    await snapshot('desktop-error-dark.png');
    await setTheme('light');

    await driver.findElement(By.css('[role="alert"] button[aria-label="Dismiss"]')).click();
    await driver.wait(async () => (await alertText()) === '', WAIT);

    await setEndpoint('127.0.0.1:65536');
    await clickPrimary('Connect');
    await waitForAlert((t) => t === "invalid gateway address '127.0.0.1:65536': invalid socket address syntax", 'for port 65536');
    await setEndpoint(gateway.endpoint, 'not-hex');
    await clickPrimary('Connect');
    await waitForAlert((t) => t.startsWith('invalid gateway id pin: '), 'for a pin that is not hex');

    // Empty: no request, the field says what it needs; the last error stays until a success.
    await setEndpoint('');
    await clickPrimary('Connect');
    await driver.wait(async () => (await driver.executeScript(
      "return document.getElementById('gw-endpoint-error')?.innerText ?? ''")) === ENDPOINT_HINT, WAIT);
    assert.equal(await driver.findElement(By.id('gw-endpoint')).getAttribute('aria-invalid'), 'true');
    await waitForHero(['Not connected', 'Disconnected']);

    await setEndpoint(gateway.endpoint, gateway.ultraKey);
    await clickPrimary('Connect');
    await waitForHero(['● Protected', 'Secure tunnel active']);
    assert.equal(await alertText(), '');
    await clickPrimary('Disconnect');
    await waitForHero(['Not connected', 'Disconnected']);
  });

  it('reports a gateway that never answers as a connection error', async () => {
    await setEndpoint(silentEndpoint);
    await clickPrimary('Connect');
    await waitForHero(['Connection error', 'io error: timed out waiting for gateway reply']);
  });

  it('keeps the endpoint the page saved over the one it was started with', async () => {
    // The last connect saved the silent gateway's endpoint; a fresh view of the screen shows it.
    await driver.findElement(By.xpath("//button[normalize-space(.)='Activity']")).click();
    await driver.findElement(By.xpath("//button[normalize-space(.)='Connection']")).click();
    await driver.wait(async () => (await fieldValue('gw-endpoint')) === silentEndpoint, WAIT);
    assert.equal(await fieldValue('gw-pin'), '');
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
