import { useLingui } from '@lingui/react/macro';
import { useEffect, useId, useRef, useState, type ReactNode } from 'react';
import { Button } from '../../components/Button';
import { joinClassNames } from '../../components/classNames';
import { CheckboxField } from '../../components/form/checkbox-field';
import { OutlinedSelect } from '../../components/form/outlined-select';
import { OutlinedTextField } from '../../components/form/outlined-text-field';
import { RefreshIcon, CheckIcon, CopyIcon } from '../../components/icons';
import { GENERATOR_BOUNDS, type GeneratorMode } from '../../core/generator/settings';
import { usePlatform } from '../../platform/PlatformProvider';
import { Modal } from '../../session/Modal';
import { useGeneratorSettings } from './use-generator-settings';

const COPIED_MS = 1500;

/** Each character coloured by kind: digits blue, letters plain, everything else amber; spaces stay visible. */
export function ColouredValue({ value }: { value: string }) {
  return (
    <>
      {Array.from(value, (c, i) => {
        const kind = /\p{Nd}/u.test(c) ? 'digit' : /\p{L}/u.test(c) ? 'letter' : 'other';
        return (
          <span
            key={i}
            data-kind={kind}
            className={
              kind === 'digit'
                ? 'text-blue-600 dark:text-blue-400'
                : kind === 'other'
                  ? 'text-amber-600 dark:text-amber-400'
                  : undefined
            }
          >
            {c === ' ' ? '\u00a0' : c}
          </span>
        );
      })}
    </>
  );
}

function Slider({
  label,
  value,
  bounds: [min, max],
  onChange,
}: {
  label: string;
  value: number;
  bounds: readonly [number, number];
  onChange: (value: number) => void;
}) {
  const id = useId();
  return (
    <div className="flex flex-col gap-1">
      <div className="flex items-center justify-between text-xs">
        <label htmlFor={id} className="text-xs text-muted-foreground">
          {label}
        </label>
        <span className="font-mono text-foreground tabular-nums">{value}</span>
      </div>
      <input
        id={id}
        type="range"
        min={min}
        max={max}
        step={1}
        value={value}
        onChange={(e) => onChange(Number(e.currentTarget.value))}
        className="w-full accent-primary"
      />
    </div>
  );
}

export interface GeneratorPanelProps {
  onUse?: (value: string) => void;
  onCancel?: () => void;
  useLabel?: string;
}

export function GeneratorPanel({ onUse, onCancel, useLabel }: GeneratorPanelProps) {
  const { t } = useLingui();
  const { clipboard } = usePlatform();
  const { settings, set, value, regenerate } = useGeneratorSettings();
  const [copied, setCopied] = useState(false);
  const copiedTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(copiedTimer.current), []);

  const copy = async () => {
    try {
      await clipboard.copy(value);
      setCopied(true);
      clearTimeout(copiedTimer.current);
      copiedTimer.current = setTimeout(() => setCopied(false), COPIED_MS);
    } catch {
      // A failed copy shows nothing.
    }
  };

  const modes: [GeneratorMode, string][] = [
    ['password', t`Password`],
    ['passphrase', t`Passphrase`],
    ['pin', t`PIN`],
  ];
  const separators: [string, string][] = [
    ['-', t`Hyphen (-)`],
    ['.', t`Period (.)`],
    ['_', t`Underscore (_)`],
    [',', t`Comma (,)`],
    [' ', t`Space`],
    ['', t`None`],
  ];

  let options: ReactNode;
  if (settings.mode === 'passphrase') {
    options = (
      <>
        <Slider
          label={t`Words`}
          value={settings.words}
          bounds={GENERATOR_BOUNDS.words}
          onChange={(v) => set('words', v)}
        />
        <OutlinedSelect
          label={t`Separator`}
          value={separators.some(([s]) => s === settings.separator) ? settings.separator : undefined}
          onChange={(e) => set('separator', e.currentTarget.value)}
        >
          {separators.map(([s, name]) => (
            <option key={name} value={s}>
              {name}
            </option>
          ))}
        </OutlinedSelect>
        <div className="flex flex-wrap gap-x-4 gap-y-2">
          <CheckboxField checked={settings.capitalize} onChange={(v) => set('capitalize', v)}>
            {t`Capitalize each word`}
          </CheckboxField>
          <CheckboxField checked={settings.wordNumber} onChange={(v) => set('wordNumber', v)}>
            {t`Include a number`}
          </CheckboxField>
        </div>
      </>
    );
  } else if (settings.mode === 'pin') {
    options = (
      <Slider
        label={t`Digits`}
        value={settings.pinLength}
        bounds={GENERATOR_BOUNDS.pinLength}
        onChange={(v) => set('pinLength', v)}
      />
    );
  } else {
    options = (
      <>
        <Slider
          label={t`Length`}
          value={settings.length}
          bounds={GENERATOR_BOUNDS.length}
          onChange={(v) => set('length', v)}
        />
        <div className="flex flex-wrap gap-x-4 gap-y-2">
          <CheckboxField checked={settings.lowercase} onChange={(v) => set('lowercase', v)}>
            a-z
          </CheckboxField>
          <CheckboxField checked={settings.uppercase} onChange={(v) => set('uppercase', v)}>
            A-Z
          </CheckboxField>
          <CheckboxField checked={settings.digits} onChange={(v) => set('digits', v)}>
            0-9
          </CheckboxField>
          <CheckboxField checked={settings.symbols} onChange={(v) => set('symbols', v)}>
            !@#
          </CheckboxField>
        </div>
        {settings.symbols ? (
          <div className="flex flex-col gap-1">
            <OutlinedTextField
              size="sm"
              label={t`Symbols to use`}
              value={settings.symbolSet}
              onChange={(e) => set('symbolSet', e.currentTarget.value)}
              autoComplete="off"
              autoCapitalize="off"
              autoCorrect="off"
              spellCheck={false}
              className="font-mono"
            />
            {settings.symbolSet.trim() === '' ? (
              <p className="text-xs text-muted-foreground">{t`Empty falls back to the standard set.`}</p>
            ) : null}
          </div>
        ) : null}
        <CheckboxField checked={settings.avoidAmbiguous} onChange={(v) => set('avoidAmbiguous', v)}>
          {t`Avoid look-alike characters (0 O l 1)`}
        </CheckboxField>
      </>
    );
  }

  return (
    <div className="flex flex-col gap-4">
      <div className="flex items-start gap-2 rounded-lg border border-border bg-muted/50 p-3">
        <output
          aria-label={t`Generated value`}
          className="min-h-6 flex-1 font-mono text-base break-all text-foreground"
        >
          <ColouredValue value={value} />
        </output>
        <Button
          size="icon"
          variant="ghost"
          aria-label={t`Generate another`}
          title={t`Generate another`}
          onClick={regenerate}
        >
          <RefreshIcon />
        </Button>
        <Button
          size="icon"
          variant="ghost"
          aria-label={t`Copy`}
          title={t`Copy`}
          disabled={value === ''}
          onClick={() => void copy()}
        >
          {copied ? <CheckIcon /> : <CopyIcon />}
        </Button>
      </div>
      <div className="grid grid-cols-3 gap-1 rounded-lg bg-muted p-1">
        {modes.map(([mode, name]) => (
          <button
            key={mode}
            type="button"
            aria-pressed={settings.mode === mode}
            onClick={() => set('mode', mode)}
            className={joinClassNames(
              'rounded-md px-2 py-1.5 text-sm transition-colors focus-visible:ring-2 focus-visible:ring-ring focus-visible:outline-none',
              settings.mode === mode
                ? 'bg-card text-foreground shadow-sm'
                : 'text-muted-foreground hover:text-foreground',
            )}
          >
            {name}
          </button>
        ))}
      </div>
      <div className="flex flex-col gap-4">{options}</div>
      {onUse ? (
        <div className="flex justify-end gap-2">
          {onCancel ? <Button onClick={onCancel}>{t`Cancel`}</Button> : null}
          <Button variant="primary" disabled={value === ''} onClick={() => onUse(value)}>
            {useLabel ?? t`Use password`}
          </Button>
        </div>
      ) : null}
    </div>
  );
}

export interface GeneratorDialogProps {
  open: boolean;
  onClose: () => void;
  onUse: (value: string) => void;
  useLabel?: string;
}

export function GeneratorDialog({ open, onClose, onUse, useLabel }: GeneratorDialogProps) {
  const { t } = useLingui();
  const headingId = useId();
  return (
    <Modal open={open} onClose={onClose} className="p-5">
      <section aria-labelledby={headingId} className="flex flex-col gap-4">
        <h2 id={headingId} className="text-base font-semibold text-foreground">
          {t`Generate password`}
        </h2>
        <GeneratorPanel
          onUse={(value) => {
            onUse(value);
            onClose();
          }}
          onCancel={onClose}
          {...(useLabel === undefined ? {} : { useLabel })}
        />
      </section>
    </Modal>
  );
}
