// Failures of the disk said the way a person says them. The system's own text ("write temp: No space left on
// device (os error 28)") still reaches the log, where it helps whoever reads it.
import { t } from '@lingui/core/macro';

const OS_ERROR = /\(os error (\d+)\)/;
// The native side quotes the folder a step failed on: `create data dir "/home/me/.local/share/corvane": …`.
const FOLDER = /^[a-z ]+ "(.+)": [^"]*$/;
const ENOSPC = 28;
const EDQUOT = 122;
const EROFS = 30;
const EACCES = 13;
const EPERM = 1;

/** The folder a failure names, when the native side named one. */
export function failedFolder(raw: string): string | undefined {
  return FOLDER.exec(raw)?.[1];
}

/** The sentence for a failed save, or undefined when the failure is not one a person can act on by name. */
export function readableSaveError(raw: string): string | undefined {
  const code = Number(OS_ERROR.exec(raw)?.[1]);
  const folder = failedFolder(raw);
  switch (code) {
    case ENOSPC:
    case EDQUOT:
      return t`Corvane could not save: the disk is full.`;
    case EROFS:
      return folder === undefined
        ? t`Corvane could not save: its data folder is read-only.`
        : t`Corvane could not save: the folder ${folder} is read-only.`;
    case EACCES:
    case EPERM:
      return folder === undefined
        ? t`Corvane could not save: it may not write to its data folder.`
        : t`Corvane could not save: it may not write to the folder ${folder}.`;
    default:
      return undefined;
  }
}

/** The sentence for a data folder that could not be made ready to read from. */
export function readableOpenError(raw: string): string {
  const code = Number(OS_ERROR.exec(raw)?.[1]);
  const folder = failedFolder(raw);
  switch (code) {
    case ENOSPC:
    case EDQUOT:
      return folder === undefined
        ? t`Corvane could not set up its data folder: the disk is full.`
        : t`Corvane could not set up its data folder ${folder}: the disk is full.`;
    case EROFS:
      return folder === undefined
        ? t`Corvane could not set up its data folder: the disk is read-only.`
        : t`Corvane could not set up its data folder ${folder}: the disk is read-only.`;
    case EACCES:
    case EPERM:
      return folder === undefined
        ? t`Corvane could not set up its data folder: it has no permission to write there.`
        : t`Corvane could not set up its data folder ${folder}: it has no permission to write there.`;
    default:
      return t`Corvane could not read its data folder (${raw}).`;
  }
}

/** Runs a write; a failure with a readable sentence is logged as it came and rethrown as that sentence. */
export async function withReadableSaveError<T>(write: () => Promise<T>): Promise<T> {
  try {
    return await write();
  } catch (e) {
    const raw = e instanceof Error ? e.message : String(e);
    const readable = readableSaveError(raw);
    if (readable === undefined) throw e;
    console.error(`[storage] ${raw}`);
    throw new Error(readable, { cause: e });
  }
}
