// Shared harness of the page-script tests: Debian's chromium through playwright-core, a local
// server (one site on 127.0.0.1, another on localhost), routed port-less sites, a recording page
// bridge and the window's start scripts in the window's order.
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, '../..');
export const chromiumPath = process.env.KV_CHROMIUM || '/usr/bin/chromium';

if (!fs.existsSync(chromiumPath)) {
  throw new Error(`chromium not found at ${chromiumPath} (apt-get install chromium, or set KV_CHROMIUM)`);
}
if (!fs.existsSync(path.join(root, 'node_modules', 'playwright-core'))) {
  throw new Error(`node_modules/playwright-core missing: run "npm ci" in ${root}`);
}
const { chromium } = await import('playwright-core');

const script = (name) => fs.readFileSync(path.join(root, 'page-scripts', name), 'utf8');
export const pageScripts = ['toast.js', 'page-behaviour.js', 'style.js', 'custom.js'].map(script);

export const UA = {
  windows:
    'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/108.0.0.0 Safari/537.36',
  linux:
    'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/108.0.0.0 Safari/537.36',
  mac: 'Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/16.1 Safari/605.1.15',
  iphone: 'Mozilla/5.0 (iPhone; CPU iPhone OS 16_0 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko)',
  macAndLinux: 'Mozilla/5.0 (Macintosh; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko)',
  none: 'Mozilla/5.0 (X11; FreeBSD amd64) AppleWebKit/537.36 (KHTML, like Gecko)',
};

export function windowConfig(over = {}) {
  return {
    url: 'https://www.720yun.com/',
    hide_title_bar: false,
    fullscreen: true,
    width: 1200,
    height: 780,
    resizable: true,
    url_type: 'web',
    always_on_top: false,
    disabled_web_shortcuts: false,
    activation_shortcut: '',
    ...over,
  };
}

// Stand-in for the bridge the window shell publishes: records every call in window.__log.
const bridgeScript = `(() => {
  const log = { invoke: [], open: [], drags: 0, fullscreen: false, setFullscreen: [] };
  window.__log = log;
  const current = {
    startDragging() { log.drags += 1; return Promise.resolve(); },
    isFullscreen() { return Promise.resolve(log.fullscreen); },
    setFullscreen(flag) { log.fullscreen = flag; log.setFullscreen.push(flag); return Promise.resolve(); },
  };
  window.__KIRVANEL__ = {
    invoke(command, args) {
      log.invoke.push({ command, args: JSON.parse(JSON.stringify(args)) });
      return Promise.resolve(null);
    },
    window: { getCurrent: () => current },
    shell: { open(url) { log.open.push(url); return Promise.resolve(); } },
  };
})();`;

// Stand-in for the page's own window.open, kept in sessionStorage so that it outlives the
// navigation a sized request makes.
const nativeOpenScript = `window.open = function () {
  const calls = JSON.parse(sessionStorage.getItem('nativeOpens') || '[]');
  calls.push(Array.from(arguments));
  sessionStorage.setItem('nativeOpens', JSON.stringify(calls));
  return 'native-window';
};`;

const platformScript = (platform) =>
  `Object.defineProperty(Navigator.prototype, 'platform', { get: () => ${JSON.stringify(platform)} });`;

// Fixture pages. The head script notes what exists before DOMContentLoaded.
const early = `<script>
  window.__early = {
    toastType: typeof window.quenToast,
    zoom: document.documentElement.style.zoom,
    blobUrl: URL.createObjectURL(new Blob(['early'])),
  };
  window.blobToUrlCaches = 'page value';
  // The page's own listener comes after those of the start scripts.
  window.addEventListener('DOMContentLoaded', () => {
    window.__atLoaded = {
      toastType: typeof window.quenToast,
      strip: !!document.getElementById('quen-top-dom'),
      sheets: document.head.querySelectorAll('style:not(#own)').length,
    };
  });
</script>`;
const page = (body, head = '') =>
  `<!doctype html><html><head><meta charset="utf-8">${early}${head}</head><body>${body}</body></html>`;
export const fixtures = {
  '/own-strip': page('<div id="quen-top-dom" data-own="1"></div><p>own</p>'),
  '/styles': page(
    `<div class="adsbygoogle" id="ad">ad</div>
     <div id="__next">
       <div class="overflow-hidden w-full h-full">
         <p class="min-h-[20px] items-start gap-4 whitespace-pre-wrap break-words" id="escaped">x</p>
       </div>
       <div class="text-base xl:max-w-3xl" id="xl">x</div>
       <div class="overflow-hidden w-full"><div class="max-w-full">
         <div class="sticky top-0" id="sticky">x</div>
       </div></div>
     </div>
     <div id="react-root">
       <main role="main" id="main"><div data-testid="primaryColumn" id="primary"><div><div></div></div></div></main>
       <div data-testid="sidebarColumn" id="side">
         <form role="search" id="search"><input placeholder="Search Twitter" id="searchInput"></form>
       </div>
     </div>`,
    '<style id="own">p { color: rgb(1, 2, 3); }</style>',
  ),
};
const defaultPage = page('<div id="tall" style="height: 3000px">tall</div>');

export function fixtureFor(pathname) {
  return fixtures[pathname] || defaultPage;
}

export async function startServer() {
  const server = http.createServer((req, res) => {
    const { pathname } = new URL(req.url, 'http://x');
    res.writeHead(200, { 'content-type': 'text/html; charset=utf-8', 'cache-control': 'no-store' });
    res.end(fixtureFor(pathname));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  return {
    port,
    origin: `http://127.0.0.1:${port}`,
    otherOrigin: `http://localhost:${port}`,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}

export async function launch() {
  return chromium.launch({
    executablePath: chromiumPath,
    // playwright gives every launch a fresh temporary --user-data-dir of its own.
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      '--disable-quic',
    ],
  });
}

// Hosts without a port, served from the fixtures by routing.
export const ROUTED_HOSTS = ['app.test', 'news.ycombinator.com', 'drive.google.com'];

function startScripts(options) {
  const { config = windowConfig(), platform, bridge = true, before = [] } = options;
  const scripts = [];
  if (bridge) scripts.push(bridgeScript);
  scripts.push(nativeOpenScript);
  if (platform) scripts.push(platformScript(platform));
  scripts.push(...before);
  if (config !== null) scripts.push('window.quenConfig = ' + JSON.stringify(config));
  scripts.push(...pageScripts);
  return scripts;
}

// One page that stands in for the main window; creating pages is the slow part, so a test file
// keeps one and changes its settings between documents.
//
// visit(options, url) loads a new document with the start scripts of `options`:
//   userAgent (default Windows), config (a WindowConfig; null leaves out the config script),
//   platform (navigator.platform), bridge (false leaves out the bridge), before (further scripts
//   ahead of the config script).
// The scripts go in through the DevTools protocol because playwright wraps its own init scripts
// in a function, which would hide the scripts' top-level definitions from the page.
export async function openWindow(browser, { viewport = { width: 1200, height: 800 }, clock } = {}) {
  const context = await browser.newContext({ viewport });
  for (const host of ROUTED_HOSTS) {
    await context.route(`https://${host}/**`, (route) =>
      route.fulfill({
        contentType: 'text/html; charset=utf-8',
        body: fixtureFor(new URL(route.request().url()).pathname),
      }),
    );
  }
  const page = await context.newPage();
  if (clock) await page.clock.install();
  const session = await context.newCDPSession(page);
  await session.send('Page.enable');
  let installed = [];
  let current = null;
  async function visit(options, url) {
    const key = JSON.stringify(options);
    if (key !== current) {
      for (const identifier of installed) {
        await session.send('Page.removeScriptToEvaluateOnNewDocument', { identifier });
      }
      installed = [];
      for (const source of startScripts(options)) {
        const { identifier } = await session.send('Page.addScriptToEvaluateOnNewDocument', { source });
        installed.push(identifier);
      }
      await session.send('Emulation.setUserAgentOverride', { userAgent: options.userAgent || UA.windows });
      current = key;
    }
    // A fragment-only change would keep the old document.
    if (new URL(url).hash) await page.goto('about:blank');
    await page.goto(url);
    return page;
  }
  return { context, page, visit };
}

export const bridgeLog = (p) => p.evaluate(() => window.__log);
