// Just enough WebDriver and X11 tooling to drive the real program under Xvfb.
import { spawn, execFileSync } from "node:child_process";
import { createServer } from "node:net";
import { setTimeout as sleep } from "node:timers/promises";
import { existsSync, mkdirSync, readFileSync, readdirSync } from "node:fs";

export const bin = process.env.CORVANE_BIN;
export const shots = process.env.CORVANE_SHOTS;

export async function freePort() {
  return new Promise((resolve, reject) => {
    const srv = createServer();
    srv.listen(0, "127.0.0.1", () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
    srv.on("error", reject);
  });
}

export async function waitFor(what, check, timeoutMs = 15000) {
  const end = Date.now() + timeoutMs;
  let last;
  while (Date.now() < end) {
    try {
      last = await check();
      if (last) return last;
    } catch (e) {
      last = e;
    }
    await sleep(100);
  }
  throw new Error(`timed out waiting for ${what} (last: ${last})`);
}

// Visible top-level windows whose title is exactly `title`.
export function visibleWindows(title) {
  try {
    return execFileSync(
      "xdotool",
      ["search", "--onlyvisible", "--name", `^${title}$`],
      { encoding: "utf8" },
    )
      .split("\n")
      .filter(Boolean);
  } catch {
    return [];
  }
}

export function screenshot(name) {
  execFileSync("import", ["-window", "root", `${shots}/${name}.png`]);
}

export function closeWindow(id) {
  execFileSync(`${bin}/xclose`, [id]);
}

export function alive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
}

// Only this run's programs: other runs on the same machine (each with its own HOME) are not ours to wait for or end.
// A test that plays several devices gives each a HOME of its own inside the run's folder: those are ours too, so the
// next test still finds any of them left over.
function ours(pid) {
  const run = process.env.CORVANE_TMP;
  try {
    const home = readFileSync(`/proc/${pid}/environ`, "latin1")
      .split("\0")
      .find((v) => v.startsWith("HOME="))
      ?.slice(5);
    return (
      home !== undefined &&
      (home === process.env.HOME || (!!run && home.startsWith(`${run}/`)))
    );
  } catch {
    return false;
  }
}

export function pidsOf(name) {
  try {
    return execFileSync("pgrep", ["-x", name], { encoding: "utf8" })
      .split("\n")
      .filter(Boolean)
      .map(Number)
      .filter(ours);
  } catch {
    return [];
  }
}

// One process as /proc shows it, or null when it is gone: its parent, its start time (which tells a reused
// pid apart) and its program's file name (argv[0]; the kernel's own name stops at 15 characters, so
// "WebKitWebProcess" never matches it).
export function procInfo(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
    const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
    const argv0 = readFileSync(`/proc/${pid}/cmdline`, "utf8").split("\0")[0];
    const comm = stat.slice(stat.indexOf("(") + 1, stat.lastIndexOf(")"));
    return {
      pid,
      ppid: Number(fields[1]),
      start: fields[19],
      name: argv0 ? argv0.split("/").pop() : comm,
    };
  } catch {
    return null;
  }
}

// Every process below `pid` (children, their children, ...), named like procInfo.
export function descendantsOf(pid) {
  const all = readdirSync("/proc")
    .filter((d) => /^\d+$/.test(d))
    .map((d) => procInfo(Number(d)))
    .filter(Boolean);
  const found = [];
  const parents = new Set([pid]);
  for (let grew = true; grew;) {
    grew = false;
    for (const p of all) {
      if (parents.has(p.ppid) && !parents.has(p.pid)) {
        parents.add(p.pid);
        found.push(p);
        grew = true;
      }
    }
  }
  return found;
}

// Ends the processes listed by descendantsOf that are still the same processes.
export function killSame(procs) {
  for (const p of procs) {
    const now = procInfo(p.pid);
    if (now && now.start === p.start) {
      try {
        process.kill(p.pid, "SIGKILL");
      } catch {
        // gone in between
      }
    }
  }
}

// Calls a method of the program on the session bus (the single-instance name also carries the tray).
export function gdbus(path, method, args = []) {
  return execFileSync(
    "gdbus",
    [
      "call",
      "--session",
      "--dest",
      "app.corvane.desktop",
      "--object-path",
      path,
      "--method",
      method,
      "--",
      ...args,
    ],
    { encoding: "utf8", env: { ...process.env, LC_ALL: "C.UTF-8" } },
  );
}

export const trayPath = "/org/ayatana/NotificationItem/main";

// The tray menu as the tray host sees it over dbusmenu: [{id, label, type, shortcut}] in order.
export function trayMenu() {
  const layout = gdbus(`${trayPath}/Menu`, "com.canonical.dbusmenu.GetLayout", [
    "0",
    "-1",
    "[]",
  ]);
  const items = [];
  for (const m of layout.matchAll(/<\((\d+), \{([^}]*)\}, @av \[\]\)>/g)) {
    const props = m[2];
    items.push({
      id: Number(m[1]),
      label: props.match(/'label': <'([^']*)'>/)?.[1],
      type: props.match(/'type': <'([^']*)'>/)?.[1],
      shortcut: props.match(/'shortcut': <\[\[([^\]]*)\]\]>/)?.[1],
    });
  }
  return items;
}

// Clicks a tray menu item the way the tray host does.
export function trayClick(label) {
  const item = trayMenu().find((i) => i.label === label);
  if (!item) throw new Error(`no tray item ${label}`);
  gdbus(`${trayPath}/Menu`, "com.canonical.dbusmenu.Event", [
    String(item.id),
    "clicked",
    "<0>",
    "0",
  ]);
}

export function readLog() {
  const f = `${process.env.XDG_STATE_HOME}/app.corvane.desktop/logs/corvane.log`;
  return existsSync(f) ? readFileSync(f, "utf8") : "";
}

export class Session {
  // `env` is added to the environment the driver starts the program with; `binary` is the program to start;
  // `launcher` is a command line the driver runs under (another user, its own X server).
  static async start(args = [], env = {}, binary = `${bin}/corvane-desktop`, launcher = []) {
    const port = await freePort();
    const command = [...launcher, "WebKitWebDriver", `--port=${port}`];
    const driver = spawn(command[0], command.slice(1), {
      stdio: ["ignore", "inherit", "inherit"],
      env: { ...process.env, ...env },
    });
    const base = `http://127.0.0.1:${port}`;
    await waitFor(
      "WebKitWebDriver",
      async () => (await fetch(`${base}/status`)).ok,
    );
    const launchedAt = Date.now(); // the driver starts the program for this request
    const res = await fetch(`${base}/session`, {
      method: "POST",
      headers: { "content-type": "application/json" },
      body: JSON.stringify({
        capabilities: {
          alwaysMatch: {
            "webkitgtk:browserOptions": {
              binary,
              args: ["--automation", ...args],
            },
          },
        },
      }),
    });
    const body = await res.json();
    if (!res.ok) {
      // A driver left running keeps the test process, and the machine's program lock, from ever ending.
      driver.kill();
      throw new Error(`new session failed: ${JSON.stringify(body)}`);
    }
    const session = new Session(driver, base, body.value.sessionId);
    session.launchedAt = launchedAt;
    return session;
  }

  constructor(driver, base, id) {
    this.driver = driver;
    this.url = `${base}/session/${id}`;
  }

  // The processes this session started: the program (and its web and network processes) below the driver.
  processes() {
    return descendantsOf(this.driver.pid);
  }

  async cmd(method, path, body) {
    const res = await fetch(this.url + path, {
      method,
      headers: { "content-type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const json = await res.json();
    if (!res.ok) {
      // A lock gives the vault window a new view (a fresh web process): the session follows it once.
      if (json.value?.error === "no such window" && !this.following && !path.startsWith("/window")) {
        this.following = true;
        const followed = await this.followWindow().finally(() => {
          this.following = false;
        });
        if (followed) return this.cmd(method, path, body);
      }
      throw new Error(`${method} ${path}: ${JSON.stringify(json.value)}`);
    }
    return json.value;
  }

  // Switches to the vault window's new page (the driver lists the quick-search panel's page too); true when it did.
  async followWindow() {
    for (const handle of await this.cmd("GET", "/window/handles")) {
      await this.cmd("POST", "/window", { handle });
      const path = await this.cmd("POST", "/execute/sync", { script: "return location.pathname;", args: [] }).catch(() => null);
      if (path === "/index.html") return true;
    }
    return false;
  }

  execute(script, args = []) {
    return this.cmd("POST", "/execute/sync", { script, args });
  }

  executeAsync(script, args = []) {
    return this.cmd("POST", "/execute/async", { script, args });
  }

  // Calls a command through the page's own bridge; answers {ok} or {error}.
  invoke(name, args = {}) {
    return this.executeAsync(
      `const done = arguments[arguments.length - 1];
       window.webkit.messageHandlers.corvane.postMessage(arguments[0] + "\\n" + JSON.stringify(arguments[1]))
         .then((v) => done({ ok: JSON.parse(v) }), (e) => done({ error: String(e && e.message !== undefined ? e.message : e) }));`,
      [name, args],
    );
  }

  async stop() {
    try {
      await fetch(this.url, {
        method: "DELETE",
        signal: AbortSignal.timeout(10000),
      });
    } finally {
      this.driver.kill();
    }
  }
}

// --- What a user sees in the page: headings and buttons by their text, fields by their label ------------------

export const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";

export const heading = (s, text) =>
  s.execute(
    `return [...document.querySelectorAll('h1,h2')].some((h) => h.textContent.trim() === arguments[0]);`,
    [text],
  );
// The vault list's heading counts its items: "Items (3)".
export const listHeading = (s) =>
  s.execute(
    `return [...document.querySelectorAll('h1,h2')].some((h) => /^Items \\([\\d,]+\\)$/.test(h.textContent.trim()));`,
  );
export const button = (s, text) =>
  s.execute(
    `return [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === arguments[0] && !b.disabled) ?? null;`,
    [text],
  );
export const field = (s, label) =>
  s.execute(
    `const l = [...document.querySelectorAll('label')].find((l) => l.textContent.trim() === arguments[0]);
     return l ? (l.control ?? document.getElementById(l.htmlFor)) : null;`,
    [label],
  );

export async function click(s, text) {
  const el = await waitFor(`button ${text}`, () => button(s, text));
  await s.cmd("POST", `/element/${el[ELEMENT]}/click`, {});
}

export async function type(s, label, text) {
  const el = await waitFor(`field ${label}`, () => field(s, label));
  await s.cmd("POST", `/element/${el[ELEMENT]}/value`, { text });
}

// Empties the field first, as a user selecting its old text would.
export async function retype(s, label, text) {
  const el = await waitFor(`field ${label}`, () => field(s, label));
  await s.cmd("POST", `/element/${el[ELEMENT]}/clear`, {});
  await s.cmd("POST", `/element/${el[ELEMENT]}/value`, { text });
}

// The X clipboard as another program reads it; null while nobody offers text there.
export function clipboardText() {
  try {
    return execFileSync("xclip", ["-o", "-selection", "clipboard"], {
      encoding: "utf8",
      stdio: ["ignore", "pipe", "ignore"],
      timeout: 5000,
    });
  } catch {
    return null;
  }
}

/** Creates the first vault from the welcome screen and waits for its (empty) list. */
export async function createFirstVault(s, password) {
  await waitFor("welcome", () => heading(s, "Welcome to Corvane"), 30000);
  await click(s, "Create your vault");
  await type(s, "Master password", password);
  await type(s, "Confirm master password", password);
  await click(s, "Create vault");
  await waitFor(
    "recovery code",
    () => heading(s, "Save your recovery code"),
    30000,
  );
  await click(s, "I've saved it, continue");
  await waitFor("unlocked vault", () => listHeading(s), 30000);
}

// The X screen lags the page: let it paint twice and the window show it before the shot.
export async function shoot(s, name) {
  await s.executeAsync(`const done = arguments[arguments.length - 1];
    requestAnimationFrame(() => requestAnimationFrame(() => done(1)));`);
  await sleep(500);
  screenshot(name);
}

export const go = (s, href) =>
  s.execute(
    `window.__corvaneEvent('navigate', JSON.stringify({ href: arguments[0] })); return 1;`,
    [href],
  );

// Chooses `value` in the settings select that offers it (the theme's mode, the language), whatever its label says.
export async function choose(s, value) {
  await go(s, "/settings?tab=general");
  await waitFor(`a select offering ${value}`, () =>
    s.execute(
      `return [...document.querySelectorAll('select')].some((x) => [...x.options].some((o) => o.value === arguments[0]));`,
      [value],
    ),
  );
  await s.execute(
    `const select = [...document.querySelectorAll('select')].find((x) => [...x.options].some((o) => o.value === arguments[0]));
     Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set.call(select, arguments[0]);
     select.dispatchEvent(new Event('change', { bubbles: true }));
     return 1;`,
    [value],
  );
}

// Locks the open vault through its button (`label` in the page's language) and waits for the page a lock loads in a
// fresh web process: the old page's lock screen stays in sight until the fresh one is drawn, and the session follows
// once the old page is gone.
export async function lockVault(s, label = "Lock vault") {
  const lock = await waitFor("lock button", () =>
    s.execute(`return document.querySelector('button[aria-label="' + arguments[0] + '"]');`, [label]),
  );
  const clicked = Date.now();
  await s.cmd("POST", `/element/${lock[ELEMENT]}/click`, {});
  await freshUnlockScreen(s, clicked);
}

// Waits for the unlock screen of a page started after `since` (Date.now() before the lock was asked for).
export function freshUnlockScreen(s, since) {
  return waitFor(
    "the fresh page's unlock screen",
    () =>
      s.execute(
        `return performance.timeOrigin > arguments[0] && !!document.querySelector('input[type=password]');`,
        [since],
      ),
    30000,
  );
}

// Ends a session and waits for the program to be gone. WebKitWebDriver ends its browser when the session is deleted,
// but on a busy machine the driver can be gone first and leave the program hidden in its tray: what is still running
// after a while is killed, as a user's logout would.
export async function stopProgram(s, graceMs = 20000) {
  await s.stop().catch(() => {});
  const gone = () => pidsOf("corvane-desktop").length === 0;
  await waitFor("the program ends", gone, graceMs).catch(() => {
    for (const pid of pidsOf("corvane-desktop")) process.kill(pid, "SIGKILL");
  });
  await waitFor("the program gone", gone);
}

// A program of the test's own, in English on a data folder of its own (under the tier's temporary folder), ended
// when the test ends.
export async function startOwnProgram(t, folder) {
  await waitFor("earlier instance gone", () => pidsOf("corvane-desktop").length === 0);
  const data = `${process.env.CORVANE_TMP}/${folder}`;
  mkdirSync(data, { recursive: true });
  const s = await Session.start([], { LANGUAGE: "", LC_ALL: "C.UTF-8", XDG_DATA_HOME: data });
  t.after(() => stopProgram(s));
  return s;
}

