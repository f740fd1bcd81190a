import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { PlaceholderScreen } from './screens/placeholder/PlaceholderScreen';
import './styles.css';

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <PlaceholderScreen />
  </StrictMode>,
);
