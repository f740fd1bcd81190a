/** Stands in for the quick-search panel: a dark card filling a window whose own background stays transparent. */
export function SpotlightPlaceholder() {
  return (
    <main className="h-screen p-2">
      <section
        aria-label="Quick search"
        className="flex h-full flex-col gap-2 rounded-2xl bg-neutral-900/95 px-5 py-4 text-neutral-200 shadow-xl ring-1 ring-white/10"
      >
        <p className="text-lg">Quick search</p>
      </section>
    </main>
  );
}
