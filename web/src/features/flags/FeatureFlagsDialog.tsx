// A hidden dialog for testing a build: overrides of the overridable flags on this device, and the store-review
// record. Its texts are fixed English on purpose: it is not a screen users are meant to find.
import { useEffect, useState, useSyncExternalStore } from 'react';
import { Button } from '../../components/Button';
import { describeError } from '../../components/describeError';
import { usePlatform } from '../../platform/PlatformProvider';
import { Modal } from '../../session/Modal';
import {
  clearFlagOverrides,
  FIXED_FLAGS,
  FLAG_DEFAULTS,
  FLAG_OVERRIDES_KEY,
  getFlag,
  getFlagOverrides,
  loadFlagOverrides,
  OVERRIDABLE_FLAGS,
  registerFeatureFlagsDialog,
  setFlagOverride,
  subscribeFlags,
} from '../../core/flags/flags';

export const REVIEW_NUDGE_KEY = 'pref.reviewNudge';
const DAY_MS = 86_400_000;

/** Cmd or Ctrl, with Shift and Alt, on the physical F key. */
export function isFlagsShortcut(e: Pick<KeyboardEvent, 'code' | 'metaKey' | 'ctrlKey' | 'shiftKey' | 'altKey'>) {
  return e.code === 'KeyF' && (e.metaKey || e.ctrlKey) && e.shiftKey && e.altKey;
}

export function FeatureFlagsDialogHost() {
  const { storage } = usePlatform();
  const [open, setOpen] = useState(false);
  const [reviewMessage, setReviewMessage] = useState<string | undefined>();
  // Re-renders on every change of the overrides.
  useSyncExternalStore(subscribeFlags, getFlagOverrides);

  useEffect(() => {
    storage.getMeta(FLAG_OVERRIDES_KEY).then(loadFlagOverrides, () => {});
  }, [storage]);

  useEffect(() => registerFeatureFlagsDialog(() => setOpen(true)), []);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (!isFlagsShortcut(e)) return;
      e.preventDefault();
      e.stopPropagation();
      setOpen((o) => !o);
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, []);

  const store = (next: object) => {
    // A failed write is not reported; the override stays set in memory for this page's life.
    storage.setMeta(FLAG_OVERRIDES_KEY, next).catch(() => {});
  };

  const review = async (action: () => Promise<void>, done: string) => {
    try {
      await action();
      setReviewMessage(done);
    } catch (e) {
      setReviewMessage(`failed: ${describeError(e)}`);
    }
  };

  const close = () => {
    setOpen(false);
    setReviewMessage(undefined);
  };

  return (
    <Modal open={open} onClose={close}>
      <div className="flex flex-col gap-4 p-5" aria-labelledby="feature-flags-title">
        <div>
          <h2 id="feature-flags-title" className="text-lg font-semibold">
            Feature flags
          </h2>
          <p className="mt-1 text-sm text-muted-foreground">
            Overrides for this device, kept until you clear them. For testing a build without rebuilding it.
          </p>
        </div>
        <ul className="flex flex-col gap-2">
          {OVERRIDABLE_FLAGS.map((name) => {
            const value = getFlag(name);
            return (
              <li key={name}>
                <label className="flex items-center gap-2 text-sm">
                  <input
                    type="checkbox"
                    checked={value}
                    onChange={(e) => store(setFlagOverride(name, e.target.checked))}
                  />
                  <span className="font-mono">{name}</span>
                  {value !== FLAG_DEFAULTS[name] ? (
                    <span className="rounded bg-muted px-1.5 text-xs text-muted-foreground">overridden</span>
                  ) : null}
                </label>
              </li>
            );
          })}
        </ul>
        <div className="text-sm">
          <p className="text-muted-foreground">
            These are fixed in the native core as well and cannot be changed here.
          </p>
          <ul className="mt-1 font-mono text-xs">
            {FIXED_FLAGS.map((name) => (
              <li key={name}>
                {name}: {String(FLAG_DEFAULTS[name])}
              </li>
            ))}
          </ul>
        </div>
        <div className="text-sm">
          <h3 className="font-medium">Store review</h3>
          <p className="mt-1 text-muted-foreground">
            The vault list asks for a store review once the install is two weeks old, has been opened ten times and
            holds a few entries. Arm it to see the ask now, or reset the counters.
          </p>
          <div className="mt-2 flex gap-2">
            <Button
              size="sm"
              onClick={() =>
                void review(
                  () =>
                    storage.setMeta(REVIEW_NUDGE_KEY, {
                      installedAt: Date.now() - 15 * DAY_MS,
                      sessions: 10,
                      asks: 0,
                      rated: false,
                    }),
                  'Armed. Close the popup and reopen it on the vault list.',
                )
              }
            >
              Arm review ask
            </Button>
            <Button
              size="sm"
              onClick={() =>
                void review(() => storage.removeMeta(REVIEW_NUDGE_KEY), 'Cleared. The counters start again from now.')
              }
            >
              Reset review ask
            </Button>
          </div>
          {reviewMessage ? (
            <p role="status" className="mt-2 text-xs text-muted-foreground">
              {reviewMessage}
            </p>
          ) : null}
        </div>
        <div className="flex justify-end gap-2">
          <Button onClick={() => store(clearFlagOverrides())}>Reset</Button>
          <Button variant="primary" onClick={close}>
            Close
          </Button>
        </div>
      </div>
    </Modal>
  );
}
