// Start-up figures of the desktop app against a bare WebKitGTK window loading the same page,
// measured in the same run under one Xvfb: milliseconds from process start to the page's load
// (and, for the app, to the first vpn://status event reaching the page), and resident memory
// after load of the window process alone and with WebKit's helper processes.
//
// Usage: node measure.mjs (OSTREL_DESKTOP, OSTREL_BARE_WEBVIEW, OSTREL_CONSOLE_DIST, RUNS)

import { spawn } from 'node:child_process';
import fs from 'node:fs';

const app = process.env.OSTREL_DESKTOP;
const bare = process.env.OSTREL_BARE_WEBVIEW;
const dist = process.env.OSTREL_CONSOLE_DIST;
const runs = Number(process.env.RUNS ?? 3);
const settleMs = 2000;

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function rssKiB(pid) {
  try {
    const m = fs.readFileSync(`/proc/${pid}/status`, 'utf8').match(/VmRSS:\s+(\d+) kB/);
    return m ? Number(m[1]) : 0;
  } catch {
    return 0;
  }
}

function descendants(pid) {
  const parents = new Map();
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      parents.set(Number(entry), ppid);
    } catch {}
  }
  const out = [];
  const walk = (p) => {
    for (const [child, parent] of parents) if (parent === p) { out.push(child); walk(child); }
  };
  walk(pid);
  return out;
}

async function startXvfb() {
  const child = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1400x1000x24', '-nolisten', 'tcp'], {
    stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
  });
  const n = await new Promise((resolve) => child.stdio[3].once('data', (d) => resolve(d.toString().trim())));
  return { child, display: `:${n}` };
}

async function once(display, cmd, args, env, patterns) {
  const child = spawn(cmd, args, { env: { ...process.env, ...env, DISPLAY: display }, stdio: ['ignore', 'pipe', 'pipe'], detached: true });
  let text = '';
  const found = {};
  await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`${cmd}: timed out; output: ${text}`)), 120_000);
    const onData = (d) => {
      text += d.toString();
      for (const [name, re] of Object.entries(patterns)) {
        const m = text.match(re);
        if (m && found[name] === undefined) found[name] = Number(m[1]);
      }
      if (Object.keys(found).length === Object.keys(patterns).length) { clearTimeout(timer); resolve(); }
    };
    child.stdout.on('data', onData);
    child.stderr.on('data', onData);
  });
  await sleep(settleMs);
  const own = rssKiB(child.pid);
  const total = own + descendants(child.pid).reduce((sum, p) => sum + rssKiB(p), 0);
  process.kill(-child.pid, 'SIGTERM');
  await new Promise((r) => child.once('exit', r));
  return { ...found, ownMiB: own / 1024, totalMiB: total / 1024 };
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const { child: xvfb, display } = await startXvfb();
const results = { bare: [], app: [] };
try {
  for (let i = 0; i < runs; i++) {
    results.bare.push(await once(display, bare, [dist], {}, { loadMs: /loaded (\d+) ms after process start/ }));
    results.app.push(await once(display, app, [], { SPDLOG_LEVEL: 'ostrel_shell=info,warn', NO_COLOR: '1' }, {
      loadMs: /page loaded: \S+ \((\d+) ms after process start\)/,
      firstEventMs: /first event delivered to the page \((\d+) ms after process start\)/,
    }));
  }
} finally {
  xvfb.kill();
}

const row = (name, rs) => {
  const f = (k, d = 0) => (rs[0][k] === undefined ? '—' : median(rs.map((r) => r[k])).toFixed(d));
  return `${name.padEnd(26)} ${f('loadMs').padStart(8)} ${f('firstEventMs').padStart(12)} ${f('ownMiB', 1).padStart(10)} ${f('totalMiB', 1).padStart(12)}`;
};
console.log(`median of ${runs} runs each, alternating`);
console.log(`${'window'.padEnd(26)} ${'load ms'.padStart(8)} ${'1st event ms'.padStart(12)} ${'RSS MiB'.padStart(10)} ${'+helpers MiB'.padStart(12)}`);
console.log(row('bare WebKitGTK window', results.bare));
console.log(row('ostrel-desktop', results.app));
console.log(JSON.stringify(results));
