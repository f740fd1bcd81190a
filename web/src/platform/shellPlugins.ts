// The shell's own services (clipboard, dialogs, start at login, log, …), which are not commands of the native table:
// the shell routes every "plugin:<plugin>|<call>" name to the plugin. Page code reaches them only through this seam.
import { invokeShell } from './transport';

export type DialogKind = 'info' | 'error';
export type LogLevel = 'debug' | 'info' | 'warn' | 'error';

export interface ShellPlugins {
  clipboard: {
    writeText(text: string): Promise<void>;
    /** The clipboard's text, or null when it holds none (empty, or something that is not text). */
    readText(): Promise<string | null>;
    clear(): Promise<void>;
  };
  dialog: {
    /** The path the user chose, or null when the dialog was cancelled. */
    save(options: { defaultPath: string }): Promise<string | null>;
    message(message: string, options: { title: string; kind: DialogKind }): Promise<void>;
    /** True when the user chose the first button (`okLabel`). */
    ask(
      message: string,
      options: { title: string; kind: DialogKind; okLabel: string; cancelLabel: string },
    ): Promise<boolean>;
  };
  opener: {
    openUrl(url: string): Promise<void>;
  };
  autostart: {
    isEnabled(): Promise<boolean>;
    enable(): Promise<void>;
    disable(): Promise<void>;
  };
  event: {
    /** Delivers the event to the listeners of every page, this one included. */
    emit(event: string, payload: unknown): Promise<void>;
  };
  log: {
    write(level: LogLevel, message: string): Promise<void>;
  };
  app: {
    version(): Promise<string>;
  };
  process: {
    /** Ends this process and starts the program again; the call may never answer. */
    restart(): Promise<void>;
  };
}

// The shell's log levels: 1 Error, 2 Warn, 3 Info, 4 Debug.
const LOG_LEVELS: Record<LogLevel, number> = { error: 1, warn: 2, info: 3, debug: 4 };

async function nothing(reply: Promise<unknown>): Promise<void> {
  await reply;
}

/** The plugins of the program's shell, over the page transport. */
export const shellPlugins: ShellPlugins = {
  clipboard: {
    writeText: (text) => nothing(invokeShell('plugin:clipboard|write_text', { text })),
    readText: () => invokeShell('plugin:clipboard|read_text'),
    clear: () => nothing(invokeShell('plugin:clipboard|clear')),
  },
  dialog: {
    save: ({ defaultPath }) => invokeShell('plugin:dialog|save', { defaultPath }),
    message: (message, { title, kind }) => nothing(invokeShell('plugin:dialog|message', { message, title, kind })),
    ask: (message, { title, kind, okLabel, cancelLabel }) =>
      // A message dialog with two buttons: the shell answers true for the confirming one.
      invokeShell('plugin:dialog|message', { message, title, kind, okLabel, cancelLabel }).then((yes) => yes === true),
  },
  opener: {
    openUrl: (url) => nothing(invokeShell('plugin:opener|open_url', { url })),
  },
  autostart: {
    isEnabled: () => invokeShell('plugin:autostart|is_enabled'),
    enable: () => nothing(invokeShell('plugin:autostart|enable')),
    disable: () => nothing(invokeShell('plugin:autostart|disable')),
  },
  event: {
    emit: (event, payload) => nothing(invokeShell('plugin:event|emit', { event, payload })),
  },
  log: {
    write: (level, message) => nothing(invokeShell('plugin:log|log', { level: LOG_LEVELS[level], message })),
  },
  app: {
    version: () => invokeShell('plugin:app|version'),
  },
  process: {
    restart: () => nothing(invokeShell('plugin:process|restart')),
  },
};
