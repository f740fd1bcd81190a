import { i18n } from '@lingui/core';
import { msg } from '@lingui/core/macro';
import { Component, type ErrorInfo, type ReactNode } from 'react';
import { Button } from '../components/Button';
import { ProductGlyph } from '../components/ProductGlyph';

const messages = {
  title: msg`Something went wrong`,
  text: msg`Corvane hit an unexpected error. Your vault is safe — it stays encrypted on this device. Try reloading; if it keeps happening, reopen the app.`,
  retry: msg`Try again`,
  reload: msg`Reload`,
};

// The boundary sits outside the language provider, so it may have to speak before any catalog is active.
const english: Record<keyof typeof messages, string> = {
  title: 'Something went wrong',
  text: 'Corvane hit an unexpected error. Your vault is safe — it stays encrypted on this device. Try reloading; if it keeps happening, reopen the app.',
  retry: 'Try again',
  reload: 'Reload',
};

const text = (key: keyof typeof messages) => (i18n.locale ? i18n._(messages[key]) : english[key]);

interface Props {
  children?: ReactNode;
  /** For tests: what "Reload" does. */
  reload?: () => void;
}

export class ErrorBoundary extends Component<Props, { error: unknown; failed: boolean }> {
  override state = { error: undefined as unknown, failed: false };

  static getDerivedStateFromError(error: unknown) {
    return { error, failed: true };
  }

  override componentDidCatch(error: unknown, info: ErrorInfo) {
    console.error('Corvane crashed:', error, info.componentStack);
  }

  override render() {
    if (!this.state.failed) return this.props.children;
    const { error } = this.state;
    const message = error instanceof Error ? error.message : error == null ? '' : String(error);
    return (
      <main className="flex min-h-screen items-center justify-center bg-background p-6 text-foreground">
        <div role="alert" className="w-full max-w-md rounded-xl border border-border bg-card p-6 text-center shadow-sm">
          <ProductGlyph className="mx-auto h-10 w-10" />
          <h1 className="mt-3 text-lg font-semibold">{text('title')}</h1>
          <p className="mt-2 text-sm text-muted-foreground">{text('text')}</p>
          <div className="mt-5 flex justify-center gap-2">
            <Button variant="primary" onClick={() => this.setState({ error: undefined, failed: false })}>
              {text('retry')}
            </Button>
            <Button onClick={() => (this.props.reload ?? (() => location.reload()))()}>{text('reload')}</Button>
          </div>
          {message ? (
            <pre
              data-selectable
              className="mt-4 max-h-32 overflow-auto rounded-md bg-muted p-2 text-left text-xs whitespace-pre-wrap"
            >
              {message}
            </pre>
          ) : null}
        </div>
      </main>
    );
  }
}
