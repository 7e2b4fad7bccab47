// Checks what the build produced: exactly the files that the desktop window embeds, and the
// gzip size of the script and style sheet against the budget. Prints the figures.

import assert from 'node:assert/strict';
import { readFileSync, readdirSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { gzipSync } from 'node:zlib';

const BUDGET_BYTES = 40 * 1024;
const here = dirname(fileURLToPath(import.meta.url));
const dist = resolve(process.env.OSTREL_CONSOLE_DIST || join(here, '..', 'dist'));

const top = readdirSync(dist).sort();
assert.deepEqual(top, ['assets', 'index.html', 'ostrel-icon.svg'], `unexpected files in ${dist}`);
const assets = readdirSync(join(dist, 'assets'));
const css = assets.filter((f) => f.endsWith('.css'));
const js = assets.filter((f) => f.endsWith('.js'));
assert.equal(assets.length, css.length + js.length, `unexpected assets: ${assets.join(', ')}`);
assert.equal(css.length, 1, `one style sheet expected, found ${css.join(', ')}`);
const entry = js.filter((f) => f.startsWith('index-'));
const lazy = js.filter((f) => !f.startsWith('index-')).sort();
assert.equal(entry.length, 1, `one script bundle expected, found ${entry.join(', ')}`);
assert.deepEqual(lazy.map((f) => f.replace(/-[^-]+\.js$/, '')), ['commands', 'events']);

const html = readFileSync(join(dist, 'index.html'), 'utf8');
assert.ok(html.includes(`src="/assets/${entry[0]}"`), 'index.html does not load the script bundle');
assert.ok(html.includes(`href="/assets/${css[0]}"`), 'index.html does not load the style sheet');
assert.ok(!/<script(?![^>]*\ssrc=)[^>]*>/.test(html), 'index.html has an inline script, which the CSP forbids');

let total = 0;
for (const file of [...entry, ...css, ...lazy]) {
  const bytes = readFileSync(join(dist, 'assets', file));
  const gz = gzipSync(bytes, { level: 9 }).length;
  total += gz;
  console.log(`${file.padEnd(28)} ${String(bytes.length).padStart(7)} B  ${String(gz).padStart(6)} B gzip`);
}
console.log(`JS + CSS together: ${total} B gzip (${(total / 1024).toFixed(1)} KiB; budget ${BUDGET_BYTES / 1024} KiB)`);
assert.ok(total < BUDGET_BYTES, `JS + CSS are ${total} B gzip, over the ${BUDGET_BYTES} B budget`);
