// The little of s3rver that the test servers use.
declare module 's3rver' {
  interface S3rverOptions {
    address?: string;
    port?: number;
    silent?: boolean;
    directory?: string;
    configureBuckets?: Array<{ name: string }>;
  }
  export default class S3rver {
    constructor(options: S3rverOptions);
    run(): Promise<{ address: string; port: number }>;
    close(): Promise<void>;
    store: {
      listObjects(
        bucket: string,
        options: { prefix?: string; maxKeys?: number },
      ): Promise<{ objects: Array<{ key: string }> }>;
    };
  }
}
