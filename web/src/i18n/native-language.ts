// The native menus and the tray speak the language chosen in the settings too: the choice is handed to the shell
// at the main page's start (it may have been made before the shell kept one) and on every change.
import { invoke } from '../platform/transport';
import { currentLanguageChoice, onLanguageChoice, type LanguageChoice } from './language-choice';

export function syncNativeLanguage(read: () => LanguageChoice = currentLanguageChoice): () => void {
  let sent: LanguageChoice | undefined;
  const send = () => {
    const language = read();
    if (language === sent) return;
    sent = language;
    // The pages switch whatever the shell answers; a refusal costs only the menus' language.
    invoke('shell_set_language', { language }).catch((e: unknown) =>
      console.warn('native menus keep their language:', e instanceof Error ? e.message : e),
    );
  };
  send();
  return onLanguageChoice(send);
}
