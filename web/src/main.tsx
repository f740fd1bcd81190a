import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { LanguageProvider } from './i18n/LanguageProvider';
import { desktopPlatform } from './platform/desktop';
import { PlatformProvider } from './platform/PlatformProvider';
import { PlaceholderScreen } from './screens/placeholder/PlaceholderScreen';
import { ThemeProvider } from './theme/ThemeProvider';
import './styles.css';

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <PlatformProvider platform={desktopPlatform}>
      <LanguageProvider>
        <ThemeProvider>
          <PlaceholderScreen />
        </ThemeProvider>
      </LanguageProvider>
    </PlatformProvider>
  </StrictMode>,
);
