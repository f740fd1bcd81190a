import { useLingui } from '@lingui/react/macro';

/** Stands in for a screen that a later build brings. */
export function ComingSoon({ title }: { title: string }) {
  const { t } = useLingui();
  return (
    <main className="mx-auto flex w-full max-w-md flex-1 flex-col gap-2 p-6">
      <h1 className="text-xl font-semibold">{title}</h1>
      <p className="text-sm text-muted-foreground">{t`This screen isn't available in this build yet.`}</p>
    </main>
  );
}
