// Loopback servers for the browser tests: the built console behind a small HTTP proxy, and
// a stand-in for the management service (ostrel-controllerd).
//
// The built page talks to the management service's fixed origin (port 8787 by default), and
// the tests must not depend on that port being free. So the browser is pointed at one local
// proxy: requests for the page's own origin are answered from dist/, requests for the
// management origin are forwarded to the stand-in service on whatever free port it got.

import { createReadStream, existsSync, statSync } from 'node:fs';
import http from 'node:http';
import { extname, join, normalize, sep } from 'node:path';

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.svg': 'image/svg+xml',
  '.json': 'application/json',
};

/** The desktop window's content security policy, so that the tests see what the window sees. */
export function contentSecurityPolicy(apiOrigin) {
  return [
    "default-src 'self'",
    "img-src 'self' data:",
    "style-src 'self' 'unsafe-inline'",
    `connect-src 'self' ${apiOrigin}`,
  ].join('; ');
}

function listen(server) {
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => resolve(server.address().port));
  });
}

function close(server) {
  return new Promise((resolve) => {
    server.closeAllConnections?.();
    server.close(() => resolve());
  });
}

function serveStatic(distDir, apiOrigin, pathname, res) {
  let path = decodeURIComponent(pathname).replace(/\/+$/, '') || '/index.html';
  let file = normalize(join(distDir, path));
  if (!file.startsWith(distDir + sep) || !existsSync(file) || !statSync(file).isFile()) {
    // Client-side routes fall back to the document, as the desktop shell does.
    file = join(distDir, 'index.html');
    path = '/index.html';
  }
  const type = TYPES[extname(file)] ?? 'application/octet-stream';
  const headers = { 'Content-Type': type, 'Cache-Control': 'no-store' };
  if (type.startsWith('text/html')) headers['Content-Security-Policy'] = contentSecurityPolicy(apiOrigin);
  res.writeHead(200, headers);
  createReadStream(file).pipe(res);
}

/**
 * Starts the proxy on a free loopback port. `target()` names the port of the management
 * stand-in to forward to, or null for "no service" (the connection is dropped).
 */
export async function startConsoleProxy({ distDir, apiOrigin, target }) {
  const api = new URL(apiOrigin);
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, `http://${req.headers.host}`);
    if (url.origin === api.origin) {
      const port = target();
      if (port === null) {
        req.socket.destroy();
        return;
      }
      const upstream = http.request(
        { host: '127.0.0.1', port, method: req.method, path: url.pathname + url.search, headers: req.headers },
        (answer) => {
          res.writeHead(answer.statusCode ?? 502, answer.headers);
          answer.pipe(res);
        },
      );
      upstream.on('error', () => req.socket.destroy());
      req.pipe(upstream);
      return;
    }
    if (url.hostname === '127.0.0.1' && url.port === String(server.address().port)) {
      serveStatic(distDir, apiOrigin, url.pathname, res);
      return;
    }
    // Nothing else is reachable from the test browser.
    res.writeHead(403).end();
  });
  const port = await listen(server);
  return { port, origin: `http://127.0.0.1:${port}`, close: () => close(server) };
}

/**
 * A stand-in management service answering the nine collections of `bundle` (profiles with
 * `useCase`, as the real service names it). `overrides[path]` replaces one answer with a
 * status code; `cors: false` leaves out the header that lets other origins read answers.
 */
export async function startManagementService({ bundle, overrides = {}, cors = true }) {
  const requests = [];
  const server = http.createServer((req, res) => {
    requests.push({ method: req.method, url: req.url, headers: req.headers });
    const headers = { 'Content-Type': 'application/json' };
    if (cors) headers['Access-Control-Allow-Origin'] = '*';
    const path = new URL(req.url, 'http://x').pathname;
    const member = path.startsWith('/api/') ? path.slice(5) : '';
    if (req.method !== 'GET' || !(member in bundle)) {
      res.writeHead(404, headers).end(JSON.stringify({ error: 'not found' }));
      return;
    }
    if (overrides[path]) {
      res.writeHead(overrides[path], headers).end(JSON.stringify({ error: 'unavailable' }));
      return;
    }
    res.writeHead(200, headers).end(JSON.stringify(bundle[member]));
  });
  const port = await listen(server);
  return { port, requests, close: () => close(server) };
}
