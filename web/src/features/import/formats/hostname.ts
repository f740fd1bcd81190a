// The host name of an address as exports write it: with or without a scheme.

function hostOf(text: string): string | undefined {
  try {
    return new URL(text).hostname;
  } catch {
    return undefined;
  }
}

export function hostnameOf(text: string): string {
  if (text === '') return '';
  const direct = hostOf(text);
  if (direct !== undefined) return direct || text;
  const withScheme = hostOf(`https://${text}`);
  if (withScheme !== undefined) return withScheme || text;
  return text;
}
