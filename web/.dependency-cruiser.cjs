// The pages' layers, from the ground up. A module may import its own folder and the layers below its own; a feature
// folder imports only the shared layers, and another feature only through that feature's index.ts. Tests and their
// `testing/` helpers are left out: they render their code inside the whole app and are not part of the shipped pages.
const LAYERS = [
  'core', // no React, no platform: formats, models, parsers
  'platform', // the bridge to native code and the platform object
  'i18n',
  'theme',
  'session', // the vault session, its lifecycle actions and the preferences
  'components',
  'features', // features/<name>: one folder per feature
  'screens', // screens that put features together (the settings screen, setup, unlock)
  'app',
  'entry', // the pages' entry modules: main.tsx, spotlight.tsx
];

const SRC = '^src/';
const layerPath = (name) => (name === 'entry' ? `${SRC}[^/]+\\.tsx?$` : `${SRC}${name}/`);

// Each layer may not reach any layer above it.
const upwards = LAYERS.slice(0, -1).map((name, i) => ({
  name: `no-import-up-from-${name}`,
  comment: `${name} sits below ${LAYERS.slice(i + 1).join(', ')}; move what it needs down instead.`,
  severity: 'error',
  from: { path: layerPath(name) },
  to: { path: LAYERS.slice(i + 1).map(layerPath) },
}));

// Layers of one rank do not import each other either (i18n and theme).
const sideways = [
  {
    name: 'no-import-between-i18n-and-theme',
    severity: 'error',
    from: { path: `${SRC}(i18n|theme)/` },
    to: { path: `${SRC}(i18n|theme)/`, pathNot: `${SRC}$1/` },
  },
];

module.exports = {
  forbidden: [
    ...upwards,
    ...sideways,
    {
      name: 'no-react-in-core',
      comment: 'core holds formats and models that run anywhere, the benches and the worker included.',
      severity: 'error',
      from: { path: `${SRC}core/` },
      to: { path: 'node_modules/(react|react-dom|@lingui/react|@tanstack/react-[^/]+)/' },
    },
    {
      name: 'no-feature-to-feature',
      comment:
        "A feature imports only the shared layers and, where it embeds another feature, that feature's index.ts; " +
        'a part two features need moves down into core or components.',
      severity: 'error',
      from: { path: `${SRC}features/([^/]+)/` },
      to: { path: `${SRC}features/`, pathNot: [`${SRC}features/$1/`, `${SRC}features/[^/]+/index\\.ts$`] },
    },
    {
      name: 'no-screen-to-screen',
      comment: 'Screens are put together by the app; what two screens share lives in a lower layer.',
      severity: 'error',
      from: { path: `${SRC}screens/([^/]+)/` },
      to: { path: `${SRC}screens/`, pathNot: `${SRC}screens/$1/` },
    },
    {
      name: 'no-circular-folders',
      comment: 'Folders depend on each other one way only.',
      severity: 'error',
      scope: 'folder',
      from: {},
      to: { circular: true },
    },
    {
      name: 'no-circular',
      severity: 'error',
      from: {},
      to: { circular: true },
    },
    {
      name: 'not-to-unresolvable',
      severity: 'error',
      from: {},
      to: { couldNotResolve: true },
    },
  ],
  options: {
    doNotFollow: { path: 'node_modules' },
    exclude: { path: ['\\.test\\.tsx?$', '/testing/', '^src/locales/'] },
    tsPreCompilationDeps: true,
    tsConfig: { fileName: 'tsconfig.json' },
    enhancedResolveOptions: {
      exportsFields: ['exports'],
      conditionNames: ['import', 'require', 'node', 'default', 'types'],
      extensions: ['.ts', '.tsx', '.js', '.d.ts'],
    },
  },
};
