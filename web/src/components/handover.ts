// One-shot hand-overs between screens: each slot is emptied when it is taken.
import type { EntryData } from '../core/vault';

class Slot<T> {
  private value: T | undefined;
  put(value: T): void {
    this.value = value;
  }
  take(): T | undefined {
    const value = this.value;
    this.value = undefined;
    return value;
  }
  peek(): T | undefined {
    return this.value;
  }
}

/** A draft entry for the create-entry screen. */
export const newEntryHandover = new Slot<EntryData>();

/** The entry ids a vault held before the create screen saved: back in the list, the new entry's row takes the focus. */
export const createdEntryHandover = new Slot<ReadonlySet<string>>();

/** An authenticator text (otpauth URI or setup key) for the one-time code setup screen. */
export const totpHandover = new Slot<string>();

/** An otpauth URI for one entry's edit screen; taking it with another entry's id leaves it where it is. */
export const entryTotpHandover = {
  slot: new Slot<{ entryId: string; uri: string }>(),
  put(entryId: string, uri: string): void {
    this.slot.put({ entryId, uri });
  },
  take(entryId: string): string | undefined {
    if (this.slot.peek()?.entryId !== entryId) return undefined;
    return this.slot.take()?.uri;
  },
};
