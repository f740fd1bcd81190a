// What other features use of the generator: the entry form opens its dialog.
export { GeneratorDialog } from './generator-panel';
