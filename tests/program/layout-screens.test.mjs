import { test } from "node:test";
import assert from "node:assert/strict";
import { copyFileSync, readdirSync } from "node:fs";
import {
  ELEMENT,
  choose,
  click,
  createFirstVault,
  go,
  field,
  freshUnlockScreen,
  shoot,
  startOwnProgram,
  type,
  waitFor,
} from "./driver.mjs";

const PASSWORD = "violet-harbour-quantum-47-lantern";

// The texts a user clicks, in the two languages the shots are taken in.
const TEXT = {
  en: {
    lock: "Lock vault",
    password: "Master password",
    unlock: "Unlock Vault",
    reset: "Reset",
    confirm: "Confirm",
    code: "Recovery code",
    done: "Done",
    restore: "Restore",
    vaultName: "Vault name",
    backupPassword: "Backup's master password",
    restoreVault: "Restore vault",
    filter: "Filter by type",
    sort: "Sort",
  },
  de: {
    lock: "Tresor sperren",
    password: "Master-Passwort",
    unlock: "Tresor entsperren",
    reset: "Neu erstellen",
    confirm: "Bestätigen",
    code: "Wiederherstellungscode",
    done: "Fertig",
    restore: "Wiederherstellen",
    vaultName: "Name des Tresors",
    backupPassword: "Master-Passwort der Sicherung",
    restoreVault: "Tresor wiederherstellen",
    filter: "Nach Typ filtern",
    sort: "Sortieren",
  },
};

// The text of the page's hint in sight, or null.
const visibleHint = (s) =>
  s.execute(
    `const shown = [...document.querySelectorAll('[role="tooltip"]')].find((el) => el.checkVisibility({ visibilityProperty: true, opacityProperty: true }));
     return shown ? shown.textContent : null;`,
  );

// The filter row as laid out: pills (when shown) inside their row and clear of the sort box.
const filterRow = (s, t) =>
  s.execute(
    `const box = (el) => el.getBoundingClientRect();
     const sort = document.querySelector('select[aria-label="' + arguments[1] + '"]');
     const group = document.querySelector('[role="group"][aria-label="' + arguments[0] + '"]');
     const drop = document.querySelector('select[aria-label="' + arguments[0] + '"]');
     if (!sort || (!group && !drop)) return null;
     const s = box(sort);
     const clear = (r) => r.right <= s.left + 0.5 || r.left >= s.right - 0.5;
     if (!group) return { pills: false, clear: clear(box(drop)) };
     const g = box(group);
     const pills = [...group.querySelectorAll('button')].map(box);
     return {
       pills: true,
       clear: pills.every(clear),
       inside: pills.every((r) => r.left >= g.left - 0.5 && r.right <= g.right + 0.5),
     };`,
    [t.filter, t.sort],
  );

// Each group of the recovery code on one line: the tops of its characters' boxes.
const codeLines = (s, label) =>
  s.execute(
    `const el = document.querySelector('[aria-label="' + arguments[0] + '"]');
     if (!el) return null;
     const tops = [];
     const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
     for (let node = walker.nextNode(); node; node = walker.nextNode()) {
       for (let i = 0; i < node.textContent.length; i++) {
         const range = document.createRange();
         range.setStart(node, i);
         range.setEnd(node, i + 1);
         tops.push([node.textContent[i], Math.round(range.getBoundingClientRect().top)]);
       }
     }
     const groups = [[]];
     for (const [char, top] of tops) char === '-' ? groups.push([]) : groups.at(-1).push(top);
     return { text: tops.map((t) => t[0]).join(''), split: groups.filter((g) => new Set(g).size > 1).length };`,
    [label],
  );

test("restore, the filter row, the recovery code and the lock, light and dark, English and German", async (t) => {
  const s = await startOwnProgram(t, "layout-data");
  const data = `${process.env.CORVANE_TMP}/layout-data`;
  await createFirstVault(s, PASSWORD);
  // A backup is the vault's file as it is stored.
  const vaults = `${data}/app.corvane.desktop/vaults`;
  const [file] = readdirSync(vaults).filter((f) => f.endsWith(".vlt"));
  const backup = `${process.env.CORVANE_TMP}/layout-backup.corvane`;
  copyFileSync(`${vaults}/${file}`, backup);

  for (const lang of ["en", "de"]) {
    const text = TEXT[lang];
    await choose(s, lang);
    await waitFor(`the pages in ${lang}`, () =>
      s.execute(`return document.documentElement.lang === arguments[0];`, [lang]),
    );
    for (const mode of ["light", "dark"]) {
      const tag = `${mode}-${lang}`;
      await choose(s, mode);
      await waitFor(`the ${mode} theme`, () =>
        s.execute(
          `return document.documentElement.classList.contains('dark') === arguments[0];`,
          [mode === "dark"],
        ),
      );

      await go(s, "/vault");
      const row = await waitFor("the filter row", () => filterRow(s, text));
      assert.equal(row.clear, true, `filter clear of the sort box ${tag}`);
      if (row.pills) assert.equal(row.inside, true, `pills inside their row ${tag}`);
      await shoot(s, `layout-list-${tag}`);

      await go(s, "/settings?tab=security");
      await click(s, text.reset);
      await type(s, text.password, PASSWORD);
      await click(s, text.confirm);
      const code = await waitFor("the new recovery code", () => codeLines(s, text.code), 60000);
      assert.match(code.text, /^[0-9A-Z]{5}(-[0-9A-Z]{5}){5}$/);
      assert.equal(code.split, 0, `no group split over two lines ${tag}`);
      await shoot(s, `layout-recovery-code-${tag}`);
      await click(s, text.done);

      // Locked from its own button, with the pointer resting on it until its hint shows, and then where it was.
      await go(s, "/vault");
      const lock = await waitFor("the lock button", () =>
        s.execute(`return document.querySelector('button[aria-label="' + arguments[0] + '"]');`, [text.lock]),
      );
      await s.cmd("POST", "/actions", {
        actions: [
          {
            type: "pointer",
            id: "mouse",
            parameters: { pointerType: "mouse" },
            // From elsewhere: a move to where the pointer already is moves nothing.
            actions: [
              { type: "pointerMove", origin: "viewport", x: 10, y: 300, duration: 0 },
              { type: "pointerMove", origin: lock, x: 0, y: 0, duration: 0 },
            ],
          },
        ],
      });
      await waitFor("the lock button's hint", () => visibleHint(s).then((hint) => hint === text.lock));
      await shoot(s, `layout-lock-hint-${tag}`);
      const clicked = Date.now();
      await s.cmd("POST", `/element/${lock[ELEMENT]}/click`, {});
      // A lock loads the pages again in a fresh web process: the session follows to the fresh page.
      await freshUnlockScreen(s, clicked);
      assert.equal(await visibleHint(s), null, `no hint left on the unlock screen ${tag}`);
      await shoot(s, `layout-locked-${tag}`);
      await type(s, text.password, PASSWORD);
      await click(s, text.unlock);
      await waitFor("the list again", () =>
        s.execute(`return document.querySelector('select[aria-label="' + arguments[0] + '"]') !== null;`, [text.sort]),
      );

      // Restored next to the open vault: it becomes the active one, locked, on its own unlock screen.
      await go(s, "/settings?tab=backups");
      await click(s, text.restore);
      const picker = await waitFor("the file picker", () =>
        s.execute(`return document.querySelector('input[type="file"]');`),
      );
      await s.cmd("POST", `/element/${picker[ELEMENT]}/value`, { text: backup });
      const name = `Restored ${tag}`;
      await type(s, text.vaultName, name);
      await type(s, text.backupPassword, PASSWORD);
      await click(s, text.restoreVault);
      await waitFor("the done card", () => field(s, text.backupPassword).then((f) => f === null), 60000);
      await shoot(s, `layout-restore-done-${tag}`);
      await click(s, text.done);
      await waitFor("the restored vault's unlock screen", () =>
        s.execute(
          `return document.querySelector('main p[title]')?.textContent === arguments[0] && document.querySelector('input[type="password"]') !== null;`,
          [name],
        ),
      );
      await shoot(s, `layout-restore-unlock-${tag}`);
      await type(s, text.password, PASSWORD);
      await click(s, text.unlock);
      await waitFor("the restored vault open", () =>
        s.execute(`return document.querySelector('select[aria-label="' + arguments[0] + '"]') !== null;`, [text.sort]),
        60000,
      );
    }
  }
});
