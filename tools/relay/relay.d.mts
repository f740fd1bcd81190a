// Types of the relay for the pages' tests, which start it in their own process.
export declare const EVENT_KIND: number;

export interface RelayLimits {
  maxMessageBytes: number;
  maxSubscriptions: number;
  maxRoomsPerFilter: number;
  maxConnectionsPerAddress: number;
  eventsPerSecond: number;
  maxBufferedBytes: number;
  cutOffBufferedBytes: number;
}

export declare const DEFAULT_LIMITS: Readonly<RelayLimits>;

export interface RelayFaults {
  drop: number;
  duplicate: boolean;
  delayMs: number;
  refuse: boolean;
}

export interface RelayStats {
  accepted: number;
  delivered: number;
  refused: number;
  dropped: number;
  peakBuffered: number;
}

export interface RelayOptions {
  port?: number;
  host?: string;
  limits?: Partial<RelayLimits>;
  iceServers?: unknown[];
  faults?: Partial<RelayFaults>;
  record?: (event: unknown) => void;
  log?: (line: string) => void;
  now?: () => number;
}

export interface Relay {
  port: number;
  url: string;
  stats: RelayStats;
  faults: RelayFaults;
  heldRooms(): number;
  close(): Promise<void>;
}

export declare function startRelay(options?: RelayOptions): Promise<Relay>;
