// A catalog file compiles, at build time, into a module whose one export maps each message id to its compiled message.
declare module '*.po' {
  import type { Messages } from '@lingui/core';
  export const messages: Messages;
}
