// Texts that several screens show, defined once. Their translations are fixed product texts, kept in every catalog.
import { defineMessage, msg } from '@lingui/core/macro';

export const sharedMessages = {
  general: msg`General`,
  mode: msg`Mode`,
  updateAvailable: defineMessage({ message: 'Version {0} is available', comment: '{0}: the version on offer' }),
  updateFailed: defineMessage({ message: 'Update failed: {error}', comment: "{error}: the failure's message" }),
  deleteEntries: defineMessage({
    message: '{count, plural, one {Delete # entry?} other {Delete # entries?}}',
    comment: 'Confirmation before deleting the selected entries',
  }),
};
