// The browser side of the link's end-to-end test: it owns the native-messaging port, the test reads and
// writes its messages (the test plays the extension's Noise side).
const link = {
  port: null,
  inbox: [],
  waiting: [],
  closed: false,
  open() {
    link.inbox = [];
    link.closed = false;
    link.port = chrome.runtime.connectNative('app.corvane.desktop');
    link.port.onMessage.addListener((m) => {
      const w = link.waiting.shift();
      if (w) w(m);
      else link.inbox.push(m);
    });
    link.port.onDisconnect.addListener(() => {
      link.closed = true;
      for (const w of link.waiting.splice(0)) w(null);
    });
  },
  send(message) {
    link.port.postMessage(message);
  },
  next(timeoutMs = 10000) {
    if (link.inbox.length) return Promise.resolve(link.inbox.shift());
    if (link.closed) return Promise.resolve(null);
    return new Promise((resolve) => {
      const timer = setTimeout(() => resolve({ timeout: true }), timeoutMs);
      link.waiting.push((m) => {
        clearTimeout(timer);
        resolve(m);
      });
    });
  },
  close() {
    if (link.port) link.port.disconnect();
    link.port = null;
  },
};
globalThis.link = link;
