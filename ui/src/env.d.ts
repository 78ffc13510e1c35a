/** The application version, fixed into the interface at build time. */
declare const __APP_VERSION__: string;
