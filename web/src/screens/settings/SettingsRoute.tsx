import { useLingui } from '@lingui/react/macro';
import { useNavigate, useSearch } from '@tanstack/react-router';
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type ReactNode } from 'react';
import { joinClassNames } from '../../components/classNames';
import { ChevronRightIcon } from '../../components/icons';
import { BackupsSection } from '../../features/backups';
import { DeviceSyncSection } from '../../features/sync/DeviceSyncSection';
import { useCapability } from '../../platform/capabilities';
import { sharedMessages } from '../../i18n/shared-messages';
import { AboutSection, SupportSection, UpdatesSection } from '../../features/settings/about-section';
import { AliasSection } from '../../features/aliases/alias-section';
import { AppearanceSection } from '../../features/settings/appearance-section';
import { DeleteVaultSection } from '../../features/settings/delete-vault-section';
import { GeneralSection } from '../../features/settings/general-section';
import { ImportBackupSection } from '../../features/import/import-backup-section';
import { RotateSecretSection } from '../../features/settings/rotate-secret-section';
import { SecuritySection } from '../../features/settings/security-section';
import { BrowserExtensionSection } from '../../features/sync/browser-extension-section';
import { SETTINGS_TABS } from './tabs';

type Tab = (typeof SETTINGS_TABS)[number];

const FADE_EDGE_PX = 1;

export function SettingsRoute() {
  const { t, i18n } = useLingui();
  const navigate = useNavigate();
  const { tab } = useSearch({ from: '/_app/settings' });
  const labels: Record<Tab, string> = {
    general: i18n._(sharedMessages.general),
    security: t`Security`,
    backups: t`Backups`,
    aliases: t`Aliases`,
    sync: t`Sync`,
    about: t`About`,
  };

  const choose = (next: Tab) =>
    void navigate({ to: '/settings', search: (prev) => ({ ...prev, tab: next }), replace: true });

  return (
    <div className="flex min-h-0 flex-1 flex-col">
      <TabStrip label={t`Settings sections`}>
        {SETTINGS_TABS.map((id) => (
          <button
            key={id}
            type="button"
            aria-current={id === tab ? 'page' : undefined}
            onClick={() => choose(id)}
            className={joinClassNames(
              'shrink-0 border-b-2 px-3 py-2 text-sm whitespace-nowrap transition-colors focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-ring',
              id === tab
                ? 'border-primary font-medium text-foreground'
                : 'border-transparent text-muted-foreground hover:text-foreground',
            )}
          >
            {labels[id]}
          </button>
        ))}
      </TabStrip>
      <div className="min-h-0 flex-1 overflow-y-auto">
        <div className="mx-auto flex w-full max-w-[64rem] flex-col gap-4 p-4">
          <TabSections tab={tab} />
        </div>
      </div>
    </div>
  );
}

function TabSections({ tab }: { tab: Tab }) {
  const cloudBackup = useCapability('cloudBackup');
  switch (tab) {
    case 'security':
      return (
        <>
          <SecuritySection />
          <RotateSecretSection />
        </>
      );
    case 'backups':
      return (
        <>
          <ImportBackupSection />
          {cloudBackup ? <BackupsSection /> : null}
        </>
      );
    case 'aliases':
      return <AliasSection />;
    case 'sync':
      return (
        <>
          <DeviceSyncSection />
          <BrowserExtensionSection />
        </>
      );
    case 'about':
      return (
        <>
          <AboutSection />
          <UpdatesSection />
          <SupportSection />
        </>
      );
    default:
      return (
        <>
          <GeneralSection />
          <AppearanceSection />
          <DeleteVaultSection />
        </>
      );
  }
}

/** A sideways-scrolling strip; fades with a chevron show on each side that has more to scroll to. */
function TabStrip({ label, children }: { label: string; children: ReactNode }) {
  const strip = useRef<HTMLElement>(null);
  const [fades, setFades] = useState({ left: false, right: false });

  const measure = useCallback(() => {
    const el = strip.current;
    if (!el) return;
    const left = el.scrollLeft > FADE_EDGE_PX;
    const right = el.scrollWidth - el.clientWidth - el.scrollLeft > FADE_EDGE_PX;
    setFades((held) => (held.left === left && held.right === right ? held : { left, right }));
  }, []);

  useLayoutEffect(measure, [measure]);
  useEffect(() => {
    const el = strip.current;
    if (!el) return;
    const observer = new ResizeObserver(measure);
    observer.observe(el);
    window.addEventListener('resize', measure);
    return () => {
      observer.disconnect();
      window.removeEventListener('resize', measure);
    };
  }, [measure]);

  return (
    <div className="relative shrink-0 border-b border-border">
      <nav
        ref={strip}
        aria-label={label}
        onScroll={measure}
        className="flex overflow-x-auto px-2 [scrollbar-width:none] [&::-webkit-scrollbar]:hidden"
      >
        {children}
      </nav>
      {fades.left ? (
        <div
          data-fade="left"
          aria-hidden="true"
          className="pointer-events-none absolute inset-y-0 left-0 flex w-12 items-center justify-start bg-gradient-to-r from-background to-transparent pl-1 text-muted-foreground"
        >
          <ChevronRightIcon className="rotate-180" />
        </div>
      ) : null}
      {fades.right ? (
        <div
          data-fade="right"
          aria-hidden="true"
          className="pointer-events-none absolute inset-y-0 right-0 flex w-12 items-center justify-end bg-gradient-to-l from-background to-transparent pr-1 text-muted-foreground"
        >
          <ChevronRightIcon />
        </div>
      ) : null}
    </div>
  );
}
