import { boot } from './app/boot';
import { desktopPlatform } from './platform/desktop';
import './styles.css';
import './app/base.css';

void boot(desktopPlatform);
