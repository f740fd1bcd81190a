// The donation wallets of this build. An address still reading "REPLACE_WITH_" is a placeholder and is not shown.
export interface SupportMethod {
  label: string;
  address: string;
  qrPayload: string;
}

export interface SupportWallet {
  name: string;
  ticker?: string;
  accent: string;
  methods: readonly SupportMethod[];
}

export const BUILD_WALLETS: readonly SupportWallet[] = [
  {
    name: 'Bitcoin',
    ticker: 'BTC',
    accent: '#f7931a',
    methods: [
      { label: 'On-chain', address: 'REPLACE_WITH_BTC_ADDRESS', qrPayload: 'bitcoin:REPLACE_WITH_BTC_ADDRESS' },
    ],
  },
  {
    name: 'Monero',
    ticker: 'XMR',
    accent: '#ff6600',
    methods: [{ label: 'Address', address: 'REPLACE_WITH_XMR_ADDRESS', qrPayload: 'monero:REPLACE_WITH_XMR_ADDRESS' }],
  },
];

const PLACEHOLDER = 'REPLACE_WITH_';

export function supportWallets(wallets: readonly SupportWallet[] = BUILD_WALLETS): SupportWallet[] {
  return wallets
    .map((wallet) => ({ ...wallet, methods: wallet.methods.filter((m) => !m.address.startsWith(PLACEHOLDER)) }))
    .filter((wallet) => wallet.methods.length > 0);
}
