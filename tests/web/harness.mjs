// A real headless Chromium with the program's page scripts injected the way the program injects
// them, answering bridge calls through the real dispatcher (bridge_dispatch_helper).
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import http from 'node:http';
import { tmpdir } from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { chromium } from 'playwright-core';

const SOURCE_DIR = process.env.QUORVANE_SOURCE_DIR ?? path.resolve(import.meta.dirname, '../..');
const HELPER = process.env.QUORVANE_BRIDGE_HELPER;
const CHROMIUM = process.env.QUORVANE_CHROMIUM ?? '/usr/bin/chromium';

export const RUN_KEY = 'b5c0d2a3e4f60718293a4b5c6d7e8f90';

export function webScript(name) {
  return readFileSync(path.join(SOURCE_DIR, 'web', name), 'utf8');
}

// The bridge client as the shell fills it in for a run.
export function bridgeClient(key = RUN_KEY) {
  return webScript('bridge_client.js').replace('__QUORVANE_INVOKE_KEY__', key);
}

// Serves each path's HTML from `pages` (text/html), 404 otherwise, on 127.0.0.1.
async function startServer(pages) {
  const server = http.createServer((req, res) => {
    const body = pages[new URL(req.url, 'http://x').pathname];
    if (body === undefined) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' }).end(body);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return server;
}

// The real dispatcher, one line in, one line out, in order.
function startDispatcher(siteUrl) {
  if (!HELPER) throw new Error('QUORVANE_BRIDGE_HELPER is not set (run through ctest)');
  const child = spawn(HELPER, [siteUrl, RUN_KEY], { stdio: ['pipe', 'pipe', 'inherit'] });
  const waiting = [];
  const lines = readline.createInterface({ input: child.stdout });
  lines.on('line', (line) => waiting.shift()?.(line));
  return {
    received: [],
    ask(message) {
      this.received.push(JSON.parse(JSON.parse(message).request));
      return new Promise((resolve) => {
        waiting.push((line) => resolve(line === 'null' ? null : line));
        child.stdin.write(message + '\n');
      });
    },
    stop() {
      child.stdin.end();
      child.kill();
    },
  };
}

// Stands in for WebKitGTK's script message handler with reply: postMessage returns a promise of
// the program's reply. The real relay script then runs on top of it.
const FAKE_MESSAGE_HANDLER = `
  window.webkit = { messageHandlers: { quorvaneBridge: {
    postMessage: (text) => window.__quorvaneDispatch(text),
  } } };`;

// Starts a browser with the page scripts; `pages` are served at http://127.0.0.1:PORT/..., which
// is the site (local pages); http://localhost:PORT/... serves the same pages as another origin.
// Stands in for WebView2's message channel: chrome.webview.postMessage carries the text to the
// program, and a reply comes back as a "message" event whose data is the text. The real WebView2
// relay script then runs on top of it.
const FAKE_WEBVIEW2 = `
  (function () {
    var listeners = [];
    window.chrome = window.chrome || {};
    window.chrome.webview = {
      postMessage: function (text) {
        window.__quorvaneDispatch(text).then(function (reply) {
          if (typeof reply === 'string') {
            listeners.forEach(function (listener) { listener({ data: reply }); });
          }
        });
      },
      addEventListener: function (type, listener) {
        if (type === 'message') listeners.push(listener);
      },
    };
  })();`;

// relay: 'webkit' (WebKitGTK's script message handler) or 'webview2' (WebView2's web messages).
export async function startBrowser(pages, { key = RUN_KEY, interceptor = true, relay = 'webkit' } = {}) {
  const server = await startServer(pages);
  const port = server.address().port;
  const site = `http://127.0.0.1:${port}/`;
  const dispatcher = startDispatcher(site);
  const profile = mkdtempSync(path.join(tmpdir(), 'quorvane-web-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-background-networking',
      '--disable-component-update',
      '--no-first-run',
    ],
  });
  await context.exposeBinding('__quorvaneDispatch', (_source, text) => dispatcher.ask(text));
  await context.addInitScript({ content: bridgeClient(key) });
  if (relay === 'webview2') {
    await context.addInitScript({ content: FAKE_WEBVIEW2 });
    await context.addInitScript({ content: webScript('bridge_relay_webview2.js') });
  } else {
    await context.addInitScript({ content: FAKE_MESSAGE_HANDLER });
    await context.addInitScript({ content: webScript('bridge_relay_webkit.js') });
  }
  if (interceptor) await context.addInitScript({ content: webScript('link_interceptor.js') });
  const page = context.pages()[0] ?? (await context.newPage());
  return {
    site,
    remote: `http://localhost:${port}/`,
    context,
    page,
    dispatcher,
    async close() {
      await context.close();
      dispatcher.stop();
      server.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}
