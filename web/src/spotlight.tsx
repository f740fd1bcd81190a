import { StrictMode } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { LanguageProvider } from './i18n/LanguageProvider';
import { SpotlightPanel } from './features/quick-search/spotlight-panel';
import { quickSearchPlatform } from './platform/quick-search';
import './styles.css';

declare global {
  interface Window {
    /** The panel's rendering root, kept so that a second run of this script in the same document reuses it. */
    __corvaneSpotlightRoot?: Root;
  }
}

const root = (window.__corvaneSpotlightRoot ??= createRoot(document.getElementById('root')!));
root.render(
  <StrictMode>
    <LanguageProvider>
      <SpotlightPanel platform={quickSearchPlatform} />
    </LanguageProvider>
  </StrictMode>,
);
