import { useLingui } from '@lingui/react/macro';
import { OutlinedSelect } from '../../components/form/outlined-select';
import { EyeIcon, SettingsIcon } from '../../components/icons';
import { setLanguageChoice, useLanguageChoice, type LanguageChoice } from '../../i18n/language-choice';
import { sharedMessages } from '../../i18n/shared-messages';
import { useTheme } from '../../theme/ThemeProvider';
import { THEME_MODES, type ThemeMode } from '../../theme/mode';
import { SectionCard, SettingRow } from '../../components/settings-rows';

export function AppearanceSection() {
  const { t, i18n } = useLingui();
  const { themeMode, setThemeMode } = useTheme();
  const language = useLanguageChoice();
  const modeLabels: Record<ThemeMode, string> = { light: t`Light`, dark: t`Dark`, system: t`System` };
  // Each language under its own name, so it can be found whatever the current one is.
  const languages: [LanguageChoice, string][] = [
    ['system', t`Match system`],
    ['en', 'English'],
    ['de', 'Deutsch'],
    ['es', 'Español'],
    ['fr', 'Français'],
    ['it', 'Italiano'],
    ['pt-BR', 'Português (Brasil)'],
  ];
  return (
    <SectionCard icon={<EyeIcon />} title={t`Appearance`}>
      <SettingRow
        icon={<EyeIcon />}
        title={t`Theme`}
        subtitle={t`Use light, dark, or match your system`}
        control={
          <OutlinedSelect
            label={i18n._(sharedMessages.mode)}
            className="w-40"
            value={themeMode}
            onChange={(e) => setThemeMode(e.currentTarget.value as ThemeMode)}
          >
            {THEME_MODES.map((mode) => (
              <option key={mode} value={mode}>
                {modeLabels[mode]}
              </option>
            ))}
          </OutlinedSelect>
        }
      />
      <SettingRow
        icon={<SettingsIcon />}
        title={t`Language`}
        subtitle={t`The language of Corvane's screens`}
        control={
          <OutlinedSelect
            label={t`Language`}
            className="w-40"
            value={language}
            onChange={(e) => setLanguageChoice(e.currentTarget.value as LanguageChoice)}
          >
            {languages.map(([value, name]) => (
              <option key={value} value={value}>
                {name}
              </option>
            ))}
          </OutlinedSelect>
        }
      />
    </SectionCard>
  );
}
