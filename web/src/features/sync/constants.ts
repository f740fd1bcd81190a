// The fixed values every device of a sync group must agree on. Changing any of them splits the devices that run
// the new value from those that run the old one, so they never change.

declare const __CORVANE_SYNC_RELAY__: string;

/** The relay devices meet on when the user names none: a build setting (CORVANE_SYNC_RELAY). */
export const DEFAULT_RELAY_URL: string = __CORVANE_SYNC_RELAY__;

/** HKDF info of the key that turns a room label into a room id (15 bytes). */
export const ROOM_ID_LABEL = 'corvane-room-v1';
/** HKDF info of the key that seals relay event content (18 bytes). */
export const SIGNAL_KEY_LABEL = 'corvane-signal-key';
/** What every device pairing code begins with (15 characters). */
export const PAIRING_CODE_PREFIX = 'corvane-pair-1.';
/** The label of the WebRTC data channel between two devices. */
export const DATA_CHANNEL_LABEL = 'sync';

/** Room labels: sync between members, enrolment of a new device, and the label of callers that give none. */
export const SYNC_ROOM = 'corvane/sync';
export const ENROLL_ROOM = 'corvane/enroll';
export const SIGNAL_ROOM = 'corvane/signal';

/** The one event kind relays carry for us (ephemeral: relays keep nothing of it). */
export const RELAY_EVENT_KIND = 20000;

/** HKDF info of the short authentication string both devices show during enrolment (19 bytes). */
export const SAS_LABEL = 'corvane/enroll/sas1';
