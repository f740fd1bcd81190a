import { createContext, useContext, useMemo, useRef, type ReactNode } from 'react';
import { useCapability } from '../platform/capabilities';
import { usePlatform } from '../platform/PlatformProvider';
import { useVaultRegistry } from '../session/VaultRegistryProvider';

type DraftGetter = () => unknown;

export interface PopOutApi {
  canPopOut: boolean;
  popOut(draft?: unknown): Promise<void>;
  /** Returns the remover. */
  registerDraftGetter(getter: DraftGetter): () => void;
  /** The draft handed over by the window this one was popped out of, once; there is none on this target. */
  takeInitialDraft(): unknown;
  /** The router host tells where the user is. */
  setHrefSource(source: () => string): void;
}

const PopOutContext = createContext<PopOutApi | null>(null);

export function PopOutProvider({ children, initialDraft }: { children?: ReactNode; initialDraft?: unknown }) {
  const { shell } = usePlatform();
  const { activeId } = useVaultRegistry();
  const capable = useCapability('popOut');
  const draftGetter = useRef<DraftGetter | undefined>(undefined);
  const hrefSource = useRef<() => string>(() => '/');
  const initial = useRef<{ draft: unknown } | undefined>(
    initialDraft === undefined ? undefined : { draft: initialDraft },
  );

  const api = useMemo<PopOutApi>(
    () => ({
      canPopOut: capable && !shell.isDetached(),
      popOut: async (draft) => {
        await shell.popOut({ path: hrefSource.current(), draft: draft ?? draftGetter.current?.(), vaultId: activeId });
      },
      registerDraftGetter: (getter) => {
        draftGetter.current = getter;
        return () => {
          if (draftGetter.current === getter) draftGetter.current = undefined;
        };
      },
      takeInitialDraft: () => {
        const taken = initial.current;
        initial.current = undefined;
        return taken?.draft;
      },
      setHrefSource: (source) => {
        hrefSource.current = source;
      },
    }),
    [capable, shell, activeId],
  );

  return <PopOutContext value={api}>{children}</PopOutContext>;
}

export function usePopOut(): PopOutApi {
  const api = useContext(PopOutContext);
  if (!api) throw new Error('usePopOut called outside PopOutProvider');
  return api;
}
