// @vitest-environment node
import { beforeAll, describe, expect, it } from 'vitest';
import { loadCatalog } from '../../i18n/catalogs';
import { DEFAULT_RELAY_URL } from './constants';
import { checkRelayUrl, isUsableRelayUrl, relayUrlTexts } from './relay-url';

beforeAll(() => loadCatalog('en'));

describe('relay addresses', () => {
  it.each([
    ['wss://relay.example.org', true],
    ['wss://relay.example.org:8443/path?x=1', true],
    ['  wss://relay.example.org  ', true],
    ['wss://203.0.113.9:443', true],
    ['ws://127.0.0.1:7447', true],
    ['ws://127.0.0.1', true],
    ['ws://localhost:7447/', true],
    ['ws://LOCALHOST:7447', true],
    // URL parsing writes 127.1 as 127.0.0.1, and so does the web view before its policy sees it.
    ['ws://127.1:7447', true],
    // Plain ws: anywhere else would carry the relay traffic unencrypted over the network.
    ['ws://relay.example.org:7447', false],
    ['ws://203.0.113.9:7447', false],
    ['ws://127.0.0.2:7447', false],
    ['ws://localhost.:7447', false],
    ['ws://localhost.example.org:7447', false],
    ['ws://127.0.0.1.example.org:7447', false],
    ['ws://127.0.0.1@relay.example.org:7447', false],
    ['ws://[::2]:7447', false],
    ['ws://[::1]:7447', false],
    ['wss://[::1]:7447', true],
    ['ws://0.0.0.0:7447', false],
    // Credentials would travel in every pairing code.
    ['wss://user:secret@relay.example.org', false],
    ['ws://user@127.0.0.1:7447', false],
    ['https://relay.example.org', false],
    ['http://127.0.0.1:7447', false],
    ['relay.example.org', false],
    ['', false],
    ['wss://', false],
  ])('%j is usable: %s', (url, usable) => {
    expect(isUsableRelayUrl(url)).toBe(usable);
    if (usable) expect(() => checkRelayUrl(url)).not.toThrow();
    else expect(() => checkRelayUrl(url)).toThrow(relayUrlTexts.refused());
  });

  it('takes the built-in default relay', () => {
    expect(isUsableRelayUrl(DEFAULT_RELAY_URL)).toBe(true);
  });
});
