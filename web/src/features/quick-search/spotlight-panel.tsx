// The quick-search panel: a search field over the native index, up to eight hits, and a footer of key hints.
// It never holds a password: Enter asks native code to copy and to fill, and the panel only shows the outcome.
import { useLingui } from '@lingui/react/macro';
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type ReactNode } from 'react';
import { SearchIcon } from '../../components/icons';
import type { MatchSummary } from '../../platform/commands';
import type { QuickSearchPlatform } from '../../platform/quick-search';
import { menuKey } from '../../components/menu-keys';
import { errorText } from '../../session/messages';

export const RESULT_LIMIT = 8;
const NOT_FOR = 'that entry is not for ';

/** The key that opens an entry in the main window goes with ⌘ on macOS and Control elsewhere. */
function onMac(userAgent: string): boolean {
  return userAgent.toLowerCase().includes('mac');
}

function Key({ children }: { children: ReactNode }) {
  return (
    <kbd className="inline-flex h-5 min-w-5 items-center justify-center rounded border border-white/15 bg-white/10 px-1 font-sans text-[10px] text-neutral-300">
      {children}
    </kbd>
  );
}

export function SpotlightPanel({
  platform,
  userAgent = navigator.userAgent,
}: {
  platform: QuickSearchPlatform;
  userAgent?: string;
}) {
  const { t } = useLingui();
  const mac = onMac(userAgent);
  const [query, setQuery] = useState('');
  const [results, setResults] = useState<MatchSummary[]>([]);
  const [selection, setSelection] = useState(0);
  const [tabHost, setTabHost] = useState<string | null>(null);
  const [message, setMessage] = useState<string | null>(null);
  const latest = useRef(0);
  const input = useRef<HTMLInputElement>(null);
  const outer = useRef<HTMLDivElement>(null);

  // The newest search wins: answers to superseded calls are dropped.
  const search = useCallback(
    (text: string) => {
      const call = ++latest.current;
      platform.search(text, RESULT_LIMIT).then(
        (hits) => {
          if (call !== latest.current) return;
          setResults(hits);
          setSelection(0);
        },
        () => {
          if (call === latest.current) setResults([]);
        },
      );
    },
    [platform],
  );

  // Each showing starts afresh: the previous search is never shown again.
  useEffect(() => {
    const onFocus = () => {
      setQuery('');
      search('');
      setMessage(null);
      input.current?.focus();
      input.current?.select();
      platform.activeTab().then(
        (host) => setTabHost(host ?? null),
        () => setTabHost(null),
      );
    };
    onFocus();
    window.addEventListener('focus', onFocus);
    return () => window.removeEventListener('focus', onFocus);
  }, [platform, search]);

  // The window follows the content's height, at most once a frame.
  useEffect(() => {
    const el = outer.current;
    if (!el) return;
    let frame: number | undefined;
    const report = () => {
      if (frame !== undefined) cancelAnimationFrame(frame);
      frame = requestAnimationFrame(() => {
        frame = undefined;
        platform.setHeight(el.offsetHeight).catch(() => {});
      });
    };
    report();
    const observer = typeof ResizeObserver === 'undefined' ? undefined : new ResizeObserver(report);
    observer?.observe(el);
    return () => {
      observer?.disconnect();
      if (frame !== undefined) cancelAnimationFrame(frame);
    };
  }, [platform]);

  const fillOrCopy = useCallback(
    async (id: string) => {
      const copied = await platform.copyPassword(id).then(
        () => true,
        () => false,
      );
      try {
        await platform.requestFill(id);
        await platform.hide().catch(() => {});
        return;
      } catch (e) {
        const text = errorText(e);
        if (!copied) setMessage(t`Could not copy: is the vault still unlocked?`);
        else if (text.startsWith(NOT_FOR)) {
          const host = text.slice(NOT_FOR.length);
          setMessage(t`that entry is not for ${host}. Password copied instead.`);
        } else setMessage(t`No browser to fill. Password copied instead.`);
      }
    },
    [platform, t],
  );

  // Bound before the new hits are painted, so a key pressed on them acts on them.
  useLayoutEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const hit = results[selection] as MatchSummary | undefined;
      if (e.key === 'Escape') {
        platform.hide().catch(() => {});
      } else if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
        e.preventDefault();
        const step = menuKey(e.key, selection, { labels: results.map((r) => r.name), wrap: true });
        if (step?.kind === 'move') setSelection(step.index);
      } else if (e.key === 'Enter') {
        e.preventDefault();
        if (hit) void fillOrCopy(hit.id);
      } else if ((mac ? e.metaKey : e.ctrlKey) && e.key.toLowerCase() === 'o') {
        e.preventDefault();
        const opened = hit ? platform.openEntry(hit.id) : platform.openMain();
        opened.catch(() => {});
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [platform, results, selection, mac, fillOrCopy]);

  const searchLabel = t`Search your vault`;
  return (
    <div ref={outer} className="flex flex-col text-neutral-100 select-none">
      <div className="flex h-16 shrink-0 items-center gap-5 px-5">
        <SearchIcon className="h-5 w-5 shrink-0 opacity-40" />
        <input
          ref={input}
          value={query}
          onChange={(e) => {
            setQuery(e.target.value);
            setMessage(null);
            search(e.target.value);
          }}
          placeholder={searchLabel}
          aria-label={searchLabel}
          autoComplete="off"
          spellCheck={false}
          className="min-w-0 flex-1 border-none bg-transparent text-xl font-medium text-neutral-50 outline-none select-text placeholder:text-neutral-500"
        />
      </div>
      {query !== '' && (
        <div className="border-t border-white/10 py-2">
          {results.length === 0 ? (
            <p className="px-5 py-1 text-sm text-neutral-400">{t`No matches`}</p>
          ) : (
            <ul role="listbox" aria-label={t`Search results`} className="max-h-80 overflow-y-auto">
              {results.map((hit, i) => (
                <li
                  key={hit.id}
                  role="option"
                  aria-selected={i === selection}
                  onMouseEnter={() => setSelection(i)}
                  className={`mx-2 flex items-baseline gap-2 rounded-lg px-3 py-2 ${i === selection ? 'bg-white/10' : ''}`}
                >
                  <span className="truncate text-sm">{hit.name}</span>
                  <span className="truncate text-xs text-neutral-400">{hit.secondary}</span>
                </li>
              ))}
            </ul>
          )}
        </div>
      )}
      <footer className="flex h-9 shrink-0 items-center gap-4 border-t border-white/10 px-5 text-[11px] text-neutral-400">
        <span className="flex items-center gap-1">
          <Key>↑</Key>
          <Key>↓</Key>
          {t`Navigate`}
        </span>
        {message !== null && (
          <span role="status" className="min-w-0 flex-1 truncate text-neutral-200">
            {message}
          </span>
        )}
        <span className="ml-auto flex items-center gap-1">
          <Key>↵</Key>
          {tabHost !== null ? t`Fill on ${tabHost}` : t`Copy password`}
        </span>
        <span className="flex items-center gap-1">
          <Key>{mac ? '⌘' : 'Ctrl'}</Key>
          <Key>O</Key>
          {t`Open in Corvane`}
        </span>
      </footer>
    </div>
  );
}
