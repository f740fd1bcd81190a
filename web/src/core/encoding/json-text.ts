// Text already in JSON form, written as it is where a call's arguments are serialised: a vault's worth of entries is
// serialised once per entry and joined, instead of once per save.

export class JsonText {
  readonly text: string;
  constructor(text: string) {
    this.text = text;
  }
}

/** `JSON.stringify(args)`, with `JsonText` members spliced in as they are. */
export function argumentsJson(args: object): string {
  const members = Object.entries(args);
  if (!members.some(([, value]) => value instanceof JsonText)) return JSON.stringify(args);
  const parts: string[] = [];
  for (const [key, value] of members) {
    if (value === undefined) continue;
    parts.push(`${JSON.stringify(key)}:${value instanceof JsonText ? value.text : JSON.stringify(value)}`);
  }
  return `{${parts.join(',')}}`;
}
