import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { SpotlightPlaceholder } from './screens/spotlight/SpotlightPlaceholder';
import './styles.css';

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <SpotlightPlaceholder />
  </StrictMode>,
);
