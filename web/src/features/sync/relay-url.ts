// Which relay addresses devices may meet on. Relays are reached over TLS (wss:); plain ws: only to a relay on this
// computer, whose traffic never leaves it (sync frames are end-to-end encrypted either way). The program's page
// policy lets ws: reach exactly these hosts, so an address refused here would be refused by the web view too.
import { t } from '@lingui/core/macro';

/**
 * The hosts a plain ws: relay may be on, as URL parsing writes them (127.1 comes out as 127.0.0.1). Not [::1]: the
 * web view's policy parser takes no IPv6 literal, so it would refuse the socket anyway.
 */
export const LOOPBACK_RELAY_HOSTS: readonly string[] = ['127.0.0.1', 'localhost'];

/** Whether `text` is a relay address devices may use: any wss: host, or ws: on this computer. */
export function isUsableRelayUrl(text: string): boolean {
  let url: URL;
  try {
    url = new URL(text.trim());
  } catch {
    return false;
  }
  // Credentials in a relay address would travel in every pairing code.
  if (url.username !== '' || url.password !== '') return false;
  if (url.protocol === 'wss:') return true;
  return url.protocol === 'ws:' && LOOPBACK_RELAY_HOSTS.includes(url.hostname);
}

export const relayUrlTexts = {
  refused: () =>
    t`The relay address must start with wss:// (ws:// only for a relay on this computer, such as ws://127.0.0.1:7447).`,
};

/** Throws the refusal for an address devices may not use. */
export function checkRelayUrl(text: string): void {
  if (!isUsableRelayUrl(text)) throw new Error(relayUrlTexts.refused());
}
