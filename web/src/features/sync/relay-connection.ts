// One relay connection kept up for a mesh: the subscription on a fresh socket, the connect timeout, and reconnects
// after 1, 2, 4, 8, 16 and then every 30 seconds, each step told as a status line.
import { t } from '@lingui/core/macro';
import { errorText } from './feed';
import {
  openRelaySubscription,
  reconnectDelayMs,
  type RelayEvent,
  type RelaySocket,
  type RelaySubscription,
} from './relay';

export const CONNECT_TIMEOUT_MS = 10_000;

export interface RelayConnectionOptions {
  url: string;
  /** The room ids to listen to, computed again at every (re)connection. */
  rooms(): Promise<string[]>;
  onEvent(event: RelayEvent): void;
  /** Called each time the subscription opens (send a hello then). */
  onConnected?(): void;
  report(line: string): void;
  openSocket?(url: string): RelaySocket & { onerror?: ((ev: Event) => unknown) | null };
}

function hostOf(url: string): string {
  try {
    return new URL(url).host;
  } catch {
    return url;
  }
}

export class RelayConnection {
  private readonly options: RelayConnectionOptions;
  private readonly host: string;
  private subscription: RelaySubscription | undefined;
  private attempts = 0;
  private reconnectTimer: ReturnType<typeof setTimeout> | undefined;
  private stopped = false;
  private outbox: RelayEvent[] = [];

  constructor(options: RelayConnectionOptions) {
    this.options = options;
    this.host = hostOf(options.url);
  }

  /** Connects; only a failure of this first start reaches the caller, later ones end in a reconnect. */
  async start(): Promise<void> {
    if (this.stopped) return;
    const { report } = this.options;
    const rooms = await this.options.rooms();
    // Stopped while the rooms were computed: no socket may outlive the stop.
    if (this.stopped) return;
    const socket = (this.options.openSocket ?? ((url) => new WebSocket(url)))(this.options.url);
    let opened = false;
    let told = false;
    const tellOnce = (line: string) => {
      if (told || opened) return;
      told = true;
      report(line);
    };
    const timer = setTimeout(() => {
      tellOnce(t`relay unreachable — no response from ${this.host} (check this device's network access)`);
      socket.close();
    }, CONNECT_TIMEOUT_MS);
    socket.onerror = (ev: Event) => {
      if (!opened) tellOnce(t`relay connection error (${(ev as ErrorEvent).message || ev.type || 'error'})`);
    };
    socket.onclose = (ev: CloseEvent) => {
      clearTimeout(timer);
      const host = this.host;
      if (opened) report(t`relay disconnected`);
      else if (ev?.code) {
        const code = ev.code;
        tellOnce(t`relay unreachable (code ${code}) — couldn't reach ${host}`);
      } else tellOnce(t`relay unreachable — couldn't reach ${host}`);
      if (this.subscription === sub) this.subscription = undefined;
      this.scheduleReconnect();
    };
    const sub = openRelaySubscription(
      socket,
      rooms,
      (event) => this.options.onEvent(event),
      () => {
        opened = true;
        clearTimeout(timer);
        this.attempts = 0;
        const host = this.host;
        report(t`relay connected (${host})`);
        this.options.onConnected?.();
      },
      { report },
    );
    this.subscription = sub;
    for (const event of this.outbox.splice(0)) sub.publish(event);
  }

  /** Sends the event on the current subscription (queued until its socket opens). */
  publish(event: RelayEvent): void {
    if (this.subscription) this.subscription.publish(event);
    else this.outbox.push(event);
  }

  resubscribe(roomIds: string[]): void {
    this.subscription?.resubscribe(roomIds);
  }

  stop(): void {
    this.stopped = true;
    if (this.reconnectTimer !== undefined) clearTimeout(this.reconnectTimer);
    this.reconnectTimer = undefined;
    const sub = this.subscription;
    this.subscription = undefined;
    sub?.close();
  }

  private scheduleReconnect(): void {
    if (this.stopped || this.reconnectTimer !== undefined) return;
    const delay = reconnectDelayMs(this.attempts);
    this.attempts++;
    this.reconnectTimer = setTimeout(() => {
      this.reconnectTimer = undefined;
      if (this.stopped) return;
      this.options.report(t`reconnecting to the relay…`);
      this.start().catch((e: unknown) => {
        const why = errorText(e);
        this.options.report(t`relay reconnect failed: ${why}`);
        this.scheduleReconnect();
      });
    }, delay);
  }
}
