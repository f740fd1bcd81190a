import { test } from "node:test";
import assert from "node:assert/strict";
import {
  choose,
  createFirstVault,
  go,
  shoot,
  startOwnProgram,
  waitFor,
} from "./driver.mjs";

// What a select's box is painted with, and its text: the chosen value must stand out from the box.
const selectLook = (s, selector) =>
  s.execute(
    `const x = document.querySelector(arguments[0]);
     if (!x) return null;
     const style = getComputedStyle(x);
     return { appearance: style.webkitAppearance || style.appearance, color: style.color, background: style.backgroundColor };`,
    [selector],
  );

test("the selects, the entry form and its question, light and dark, English and German", async (t) => {
  const s = await startOwnProgram(t, "themed-data");
  await createFirstVault(s, "violet-harbour-quantum-47-lantern");

  for (const lang of ["en", "de"]) {
    await choose(s, lang);
    await waitFor(`the pages in ${lang}`, () =>
      s.execute(`return document.documentElement.lang === arguments[0];`, [
        lang,
      ]),
    );
    for (const mode of ["light", "dark"]) {
      await choose(s, mode);
      await waitFor(`the ${mode} theme`, () =>
        s.execute(
          `return document.documentElement.classList.contains('dark') === arguments[0];`,
          [mode === "dark"],
        ),
      );
      const tag = `${mode}-${lang}`;

      await go(s, "/vault");
      await waitFor("the sort box", () => selectLook(s, "select[aria-label]"));
      const sort = await selectLook(s, "select[aria-label]");
      // Drawn by the theme, not the system's native box (whose light face hid light text in dark mode).
      assert.equal(sort.appearance, "none", `sort box ${tag}`);
      assert.notEqual(sort.color, sort.background, `sort box ${tag}`);
      await shoot(s, `themed-list-${tag}`);

      await go(s, "/vault/new/login");
      await waitFor("the form", () =>
        s.execute(`return document.querySelector('form') !== null;`),
      );
      await s.execute(
        `[...document.querySelectorAll('form button')].find((b) => /^(Add field|Feld hinzufügen)$/.test(b.textContent.trim())).click(); return 1;`,
      );
      await waitFor("the custom field type box", () =>
        selectLook(s, 'form select[id$="-type"]'),
      );
      const kind = await selectLook(s, 'form select[id$="-type"]');
      assert.equal(kind.appearance, "none", `type box ${tag}`);
      await s.execute(
        `document.querySelector('form select[id$="-type"]').scrollIntoView({ block: 'center' }); return 1;`,
      );
      await shoot(s, `themed-custom-field-${tag}`);

      // A changed form asks before a route change.
      await s.execute(
        `const input = document.querySelector('form input');
         Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, 'Changed');
         input.dispatchEvent(new Event('input', { bubbles: true }));
         return 1;`,
      );
      await go(s, "/vault");
      await waitFor("the question", () =>
        s.execute(`return document.querySelector('[role="dialog"]') !== null;`),
      );
      await shoot(s, `themed-discard-${tag}`);
      await s.execute(
        `[...document.querySelectorAll('[role="dialog"] button')].at(-1).click(); return 1;`,
      );
      await waitFor("the question answered", () =>
        s.execute(`return document.querySelector('[role="dialog"]') === null;`),
      );
    }
  }
});
