// Loaded by every test page: reports facts about the document back to the test server and runs
// the snippets that the test sends it (long-polling /_kv/next), answering with their outcome.
(function () {
  if (window.kv) return;
  const doc = Math.random().toString(36).slice(2) + Date.now().toString(36);
  const top = window === window.top;

  function post(path, body) {
    return fetch(path, {
      method: 'POST',
      body: JSON.stringify(body),
      headers: { 'Content-Type': 'text/plain' },
      keepalive: true,
    });
  }

  function errorValue(e) {
    if (typeof e === 'string') return e;
    if (e instanceof Error) return e.name + ': ' + e.message;
    try {
      return JSON.stringify(e);
    } catch (_) {
      return String(e);
    }
  }

  const kv = {
    doc,
    report(kind, data) {
      return post('/_kv/report', {
        kind, doc, top, href: location.href, data: data === undefined ? null : data,
      });
    },
    facts() {
      const cfg = window.quenConfig;
      return {
        userAgent: navigator.userAgent,
        quenConfig: cfg === undefined ? null : JSON.stringify(cfg),
        bridge: typeof window.__KIRVANEL__,
        inner: [window.innerWidth, window.innerHeight],
        screen: [screen.width, screen.height],
        readyState: document.readyState,
      };
    },
  };
  const AsyncFunction = Object.getPrototypeOf(async function () {}).constructor;

  async function serve() {
    for (;;) {
      let job;
      try {
        const r = await fetch('/_kv/next?doc=' + doc, { cache: 'no-store' });
        if (r.status !== 200) continue;
        job = await r.json();
      } catch (_) {
        await new Promise((resolve) => setTimeout(resolve, 250));
        continue;
      }
      let out;
      try {
        const value = await new AsyncFunction(job.js)();
        out = { id: job.id, ok: true, value: value === undefined ? null : value };
      } catch (e) {
        out = { id: job.id, ok: false, error: errorValue(e) };
      }
      // Answered before the next poll, so a poll means every earlier job was answered.
      try {
        await post('/_kv/result', out);
      } catch (_) {}
    }
  }

  Object.defineProperty(window, 'kv', { value: kv, enumerable: false });
  kv.report('hello', kv.facts());
  window.addEventListener('load', () => kv.report('load', { now: performance.now() }));
  serve();
})();
