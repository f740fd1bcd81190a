// What other features use of the aliases: the entry form's "make an alias" button.
export { aliasErrorText } from './alias';
export { useAliasProvider } from './use-alias-provider';
